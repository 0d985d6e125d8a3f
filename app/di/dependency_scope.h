#pragma once

#include <QWidget>

namespace tovrin {

class DependencyFactory;
class RepositoryFactory;

// The outermost node of the screen tree, built over the two factories of this run. Screens get
// what they need through their constructors, never by looking up the tree.
class DependencyScope final : public QWidget {
  Q_OBJECT
 public:
  DependencyScope(DependencyFactory& dependencies, RepositoryFactory& repositories, QWidget* parent = nullptr);

  DependencyFactory& dependencies() const { return dependencies_; }
  RepositoryFactory& repositories() const { return repositories_; }

  void setChild(QWidget* child);

 private:
  DependencyFactory& dependencies_;
  RepositoryFactory& repositories_;
};

}  // namespace tovrin
