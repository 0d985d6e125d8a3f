/*
 * Gives the screen tree a root widget whose layout has no margins; both factories are held by
 * reference and must outlive it.
 */
#include "di/dependency_scope.h"

#include <QVBoxLayout>

namespace tovrin {

DependencyScope::DependencyScope(DependencyFactory& dependencies, RepositoryFactory& repositories, QWidget* parent)
    : QWidget(parent), dependencies_(dependencies), repositories_(repositories) {
  setObjectName(QStringLiteral("dependency-scope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// The layout reparents the child to this widget. A second call adds below the first child and does
// not replace it.
void DependencyScope::setChild(QWidget* child) { layout()->addWidget(child); }

}  // namespace tovrin
