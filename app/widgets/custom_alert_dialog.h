#pragma once

#include "widgets/ui_context.h"

#include <QList>
#include <QMargins>
#include <QWidget>
#include <functional>
#include <optional>

namespace tovrin {

// The body every confirmation and information dialog puts into a bottom sheet: an optional
// title row (title and subtitle, or a header), the content, and the actions at the end.
class CustomAlertDialog : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    std::optional<QString> title;
    std::optional<QString> subtitle;
    QWidget* header = nullptr;
    bool scrollable = false;
    QMargins titleInsets{24, 16, 24, 16};
    QMargins contentInsets{24, 0, 24, 0};
    QMargins actionsInsets{8, 24, 24, 32};
    QWidget* content = nullptr;
    // Receives the spacing (8) and returns the action widgets, usually buttons.
    std::function<QList<QWidget*>(int spacing)> actionsBuilder;
  };

  CustomAlertDialog(const UiContext& ui, Params params, QWidget* parent = nullptr);

  bool hasHeaderRow() const { return hasHeaderRow_; }

 private:
  bool hasHeaderRow_ = false;
};

}  // namespace tovrin
