#pragma once

#include <QWidget>

namespace tovrin {

class DependencyFactory;
class RepositoryFactory;

// The outermost node of the screen tree: carries the two factories of this run. Screens get what
// they need through their constructors; the lookups serve code that only has a widget.
class DependencyScope final : public QWidget {
  Q_OBJECT
 public:
  DependencyScope(DependencyFactory& dependencies, RepositoryFactory& repositories, QWidget* parent = nullptr);

  // The factories of the nearest scope at or above `context`; std::invalid_argument when none.
  static DependencyFactory& getDependenciesFactory(const QWidget* context);
  static RepositoryFactory& getRepositoryFactory(const QWidget* context);

  void setChild(QWidget* child);

 private:
  static DependencyScope& scopeOf(const QWidget* context);

  DependencyFactory& dependencies_;
  RepositoryFactory& repositories_;
};

}  // namespace tovrin
