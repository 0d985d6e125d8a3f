#pragma once

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

namespace tovrin {

class AppHaptics;

// What a page shows when the browser could not be opened: why, the address itself (selectable,
// plain text, elided in the middle) and a "Copy link" button that puts it on the clipboard, so
// the user can open it in a browser of their own.
class LinkCopyPanel : public QWidget {
  Q_OBJECT
 public:
  LinkCopyPanel(AppHaptics& haptics, bool russian, QWidget* parent = nullptr);

  // The message above the address; the default says the browser could not be opened.
  void setMessage(const QString& message);
  // An empty address leaves the message alone on the panel.
  void setUrl(const QUrl& url);
  QUrl url() const { return url_; }
  QPushButton* copyButton() const { return copy_; }
  QLabel* messageLabel() const { return message_; }

  // The default message, for pages that build their own.
  static QString browserFailedText(bool russian);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void elideAddress();

  AppHaptics& haptics_;
  bool russian_;
  QUrl url_;
  QLabel* message_;
  QLabel* address_;
  QPushButton* copy_;
};

}  // namespace tovrin
