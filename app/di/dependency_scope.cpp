#include "di/dependency_scope.h"

#include <QVBoxLayout>
#include <stdexcept>

namespace tovrin {

DependencyScope::DependencyScope(DependencyFactory& dependencies, RepositoryFactory& repositories, QWidget* parent)
    : QWidget(parent), dependencies_(dependencies), repositories_(repositories) {
  setObjectName(QStringLiteral("dependency-scope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void DependencyScope::setChild(QWidget* child) { layout()->addWidget(child); }

DependencyScope& DependencyScope::scopeOf(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<DependencyScope*>(const_cast<QWidget*>(w))) return *scope;
  }
  throw std::invalid_argument("No DependencyScope above this widget");
}

DependencyFactory& DependencyScope::getDependenciesFactory(const QWidget* context) {
  return scopeOf(context).dependencies_;
}

RepositoryFactory& DependencyScope::getRepositoryFactory(const QWidget* context) {
  return scopeOf(context).repositories_;
}

}  // namespace tovrin
