/*
 * Declares the advanced VPN settings page and a general editor for a list of lines. The first
 * opens the second for either of its lists, handing it texts, settings and a function that parses
 * the text; the true the editor closes with tells the first to load again. Both inherit their
 * settings, lock and saving state from VpnSettingsPage.
 */
#pragma once

#include "feature/vpn_home/widgets/vpn_settings_screen.h"

#include <functional>

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tovrin {

class VpnSettingsSectionCard;
class VpnSettingsSurface;

// Routing mode, the exceptions of that mode, the excluded routes and a reset to defaults.
class VpnExpertSettingsScreen : public VpnSettingsPage {
  Q_OBJECT
 public:
  VpnExpertSettingsScreen(VpnSettingsDeps deps, std::optional<model::Server> server, QWidget* parent = nullptr);

 protected:
  void refresh() override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> changeRoutingMode(model::RoutingMode mode);
  ScopedTask<void> persistSettings(model::LocalVpnSettings next, model::LocalVpnSettings previous, bool optimistic,
                                   std::optional<QString> successMessage);
  ScopedTask<void> openExceptionsEditor();
  ScopedTask<void> openRoutesEditor();
  ScopedTask<void> openEditor(QWidget* editor);
  ScopedTask<void> confirmReset();
#endif

  // True only while refresh() moves the mode selector, so that this move is not saved as a user's
  // choice.
  bool updatingMode_ = false;
  QToolButton* resetButton_;
  VpnSettingsLoadingView* loadingView_;
  QWidget* content_;
  QWidget* progress_;
  // Borrowed pointers: Qt's parent tree owns the widgets. Index 0 is the mode card, then
  // exceptions and routes.
  VpnSettingsSurface* group_[3] = {};
  QComboBox* modeSelector_;
  VpnSettingsActionCard* exceptionsCard_;
  VpnSettingsActionCard* routesCard_;
};

// One list, one rule per line; "Save" checks every line, stores and closes with true.
class LinesEditorScreen : public VpnSettingsPage {
  Q_OBJECT
 public:
  using Apply = std::function<model::LocalVpnSettings(const model::LocalVpnSettings&, const QString&)>;
  struct Config {
    QString screenKey;
    QString fieldKey;
    QString saveKey;
    QString title;
    QString description;
    QString hint;
    QString example;
    QString info;
    std::optional<QString> note;
    QString initialText;
    // Which of the texts' line messages names a bad line.
    bool routes = false;
  };

  LinesEditorScreen(VpnSettingsDeps deps, Config config, model::LocalVpnSettings settings,
                    std::optional<model::Server> server, Apply apply, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return field_; }

 protected:
  void refresh() override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> save();
#endif

  Config config_;
  // Gets the current settings and the typed text, returns the settings to store, and throws
  // InvalidSettingsLine for a line it cannot use.
  Apply apply_;
  QWidget* group_;
  QPlainTextEdit* field_;
  QPushButton* saveButton_;
};

}  // namespace tovrin
