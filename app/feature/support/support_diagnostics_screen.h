#pragma once

#include "feature/support/support_diagnostics_controller.h"
#include "widgets/ui_context.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tovrin {

class FitWidthLabel;

class CircularProgress;
class TerminalTypeText;
class SupportCallout;
class SupportProgressBar;
class SupportStepRow;
class SupportCard;
class SupportButton;
class PageAppBar;
class LinkCopyPanel;

// The diagnostics and support page: checks the network path to the service in one tap, sends
// the report, shows the verdict and the report number, and opens the support chat.
class SupportDiagnosticsScreen final : public QWidget {
  Q_OBJECT
 public:
  SupportDiagnosticsScreen(const UiContext& ui, SupportDiagnosticsDeps deps, QWidget* parent = nullptr);
  ~SupportDiagnosticsScreen() override;

  SupportDiagnosticsController& controller() { return *controller_; }

 signals:
  // Back button or Esc.
  void closeRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  const UiContext& ui_;
  std::unique_ptr<SupportDiagnosticsController> controller_;
  PageAppBar* bar_ = nullptr;
  SupportCallout* failureCallout_ = nullptr;
  QLabel* intro_ = nullptr;
  SupportCard* statusCard_ = nullptr;
  TerminalTypeText* status_ = nullptr;
  SupportProgressBar* progress_ = nullptr;
  SupportCard* stepsCard_ = nullptr;
  std::map<DiagnosticStep, SupportStepRow*> steps_;
  SupportCallout* verdict_ = nullptr;
  QLabel* resultLine_ = nullptr;
  SupportCard* reportCard_ = nullptr;
  QLabel* reportTitle_ = nullptr;
  QLabel* reportSubtitle_ = nullptr;
  QLabel* reportLabel_ = nullptr;
  FitWidthLabel* reportNumber_ = nullptr;
  SupportButton* copyButton_ = nullptr;
  SupportButton* mainButton_ = nullptr;
  SupportButton* contactButton_ = nullptr;
  LinkCopyPanel* chatLink_ = nullptr;
};

}  // namespace tovrin
