/*
 * Shows the diagnostics page as a view over SupportDiagnosticsController, which holds the state.
 * The constructor builds the widgets once, from top to bottom; clicks and keys call the
 * controller, its changed signal runs refresh(), and refresh() writes the state into the widgets
 * again, so no click handler updates a widget by itself. The small local widgets paint cards,
 * callouts, the progress bar, step rows and buttons, while free functions turn tones, health,
 * verdicts and steps into colours, glyphs and texts. Label fonts and colours travel through style
 * sheets, and the font must be set before the colour.
 */
#include "feature/support/support_diagnostics_screen.h"

#include "common/animation/animation_controller.h"
#include "common/animation/curves.h"
#include "common/async/connect_guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/app_icons.h"
#include "common/theme/brand_palette.h"
#include "widgets/link_copy_panel.h"
#include "widgets/page_app_bar.h"
#include "widgets/skeleton.h"
#include "widgets/terminal_type_text.h"
#include "widgets/web_view/circular_progress.h"
#include "common/theme/theme_style_sheet.h"
#include "widgets/fit_width_label.h"
#include "widgets/plain_label.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Two greens are in use: this one for the success tone of the status line and verdict, kRowSuccess
// for step rows and the copied state.
const QColor kStatusSuccess{0x34, 0xD3, 0x99};
const QColor kRowSuccess{0x4A, 0xDE, 0x80};
const QColor kWarning{0xFB, 0xBF, 0x24};
const QColor kFailure{0xF8, 0x71, 0x71};
const QColor kNeutral{0x94, 0xA3, 0xB8};
const QColor kPendingIcon{0x47, 0x55, 0x69};
const QColor kPendingLabel{0x64, 0x74, 0x8B};
const QColor kDisabledFill{0x1E, 0x29, 0x3B};
// The fourth value is alpha: 0xE6 is 230 of 255, about 90% opaque, so the page behind shows
// through faintly.
const QColor kPanel{0x0F, 0x17, 0x2A, 0xE6};
// Also the unfilled track of the progress bar.
const QColor kPanelBorder{0x1E, 0x29, 0x3B};
constexpr int kProgressEaseMs = 350;
constexpr int kContentMaxWidth = 560;

// Material icon font code points.
constexpr char32_t kIconWifiOff = 0xE648;
constexpr char32_t kIconCheckCircle = 0xE86C;
constexpr char32_t kIconErrorOutline = 0xE001;
constexpr char32_t kIconCancel = 0xE5C9;
constexpr char32_t kIconDns = 0xE875;
constexpr char32_t kIconBlock = 0xE14B;
constexpr char32_t kIconCloudOff = 0xE2C1;
constexpr char32_t kIconLock = 0xE897;
constexpr char32_t kIconWarning = 0xE002;
constexpr char32_t kIconHelp = 0xE887;
constexpr char32_t kIconRefresh = 0xE5D5;
constexpr char32_t kIconShield = 0xE32A;
constexpr char32_t kIconCopy = 0xE14D;
constexpr char32_t kIconCheck = 0xE5CA;
constexpr char32_t kIconSupport = 0xE311;
constexpr char32_t kIconPending = 0xE836;

// The length of 1 is needed because a single code point has no terminator for fromUcs4() to stop
// at.
QString glyph(char32_t code) { return QString::fromUcs4(&code, 1); }

QFont iconFont(int px) {
  QFont f(app_icons::kIconFontFamily);
  f.setPixelSize(px);
  return f;
}

// The switch has no default, so a compiler can warn when a new tone is added; the return after it
// covers values outside the enum. The mappings below follow the same pattern.
QColor statusColour(SupportTone tone) {
  switch (tone) {
    case SupportTone::success: return kStatusSuccess;
    case SupportTone::warning: return kWarning;
    case SupportTone::failure: return kFailure;
    case SupportTone::neutral: return kNeutral;
  }
  return kNeutral;
}

QColor healthColour(SupportHealth health) {
  switch (health) {
    case SupportHealth::ok: return kRowSuccess;
    case SupportHealth::partial: return kWarning;
    case SupportHealth::failed: return kFailure;
  }
  return kNeutral;
}

// A value outside the enum gets the same icon as an unknown verdict.
char32_t verdictIcon(DiagnosticVerdict verdict) {
  switch (verdict) {
    case DiagnosticVerdict::healthy: return kIconCheckCircle;
    case DiagnosticVerdict::noInternet: return kIconWifiOff;
    case DiagnosticVerdict::dnsBlocked: return kIconDns;
    case DiagnosticVerdict::apiBlocked: return kIconBlock;
    case DiagnosticVerdict::serversUnreachable: return kIconCloudOff;
    case DiagnosticVerdict::serversHandshakeFails: return kIconLock;
    case DiagnosticVerdict::serversPartial: return kIconWarning;
    case DiagnosticVerdict::unknown: return kIconHelp;
  }
  return kIconHelp;
}

// An unlisted step gives a null string, which leaves its row without a label.
QString stepLabel(const SupportDiagnosticsTexts& t, DiagnosticStep step) {
  switch (step) {
    case DiagnosticStep::network: return t.network;
    case DiagnosticStep::internet: return t.internet;
    case DiagnosticStep::dns: return t.dns;
    case DiagnosticStep::api: return t.api;
    case DiagnosticStep::servers: return t.servers;
  }
  return QString();
}

// The application's sheet overrides setFont with its face and size, so a label's own font goes
// into its sheet, kept for every restyle (once polished, font() reports the sheet's).
constexpr char kLabelFontCss[] = "labelFontCss";
// The stored CSS reaches the label's sheet when setLabelColour() next runs, so a font change has
// to be followed by a colour call.
void setLabelFont(QLabel* label, const QFont& font) {
  label->setProperty(kLabelFontCss, theme_style_sheet::fontCss(font));
  label->setFont(font);
}

// Through a style sheet: the application's sheet overrides palette colours.
void setLabelColour(QLabel* label, QColor colour) {
  // Replaces the label's whole sheet, which is why the font is put in again each time. The
  // two-argument arg() fills both places in one pass, so a percent sign in the font CSS is not
  // taken for a place marker. name() gives #RRGGBB without alpha, so a translucent colour would
  // come out opaque.
  label->setStyleSheet(QStringLiteral("%1 color:%2;background:transparent;")
                           .arg(label->property(kLabelFontCss).toString(), colour.name()));
}

// Wraps by default; a caller that needs a single line turns that off afterwards.
QLabel* textLabel(QWidget* parent, int px, QColor colour, int weight = QFont::Normal) {
  // Plain: verdicts may come from the remote configuration, results carry the network's names.
  auto* label = plainLabel(QString(), parent);
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(px);
  f.setWeight(QFont::Weight(weight));
  setLabelFont(label, f);
  setLabelColour(label, colour);
  label->setWordWrap(true);
  return label;
}


}  // namespace

// A framed dark panel holding a column.
class SupportCard : public QWidget {
 public:
  explicit SupportCard(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(16, 14, 16, 14);
    column_->setSpacing(8);
  }
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kPanelBorder, 1));
    p.setBrush(kPanel);
    // The half-pixel inset puts the centre of the one-pixel pen on pixel centres. On a card 100
    // wide the outline runs from 0.5 to 99.5 and so covers pixels 0 to 99, neither blurred over
    // two rows nor cut at the edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }

 private:
  QVBoxLayout* column_;
};

// A panel tinted with its colour: icon, title and body.
class SupportCallout : public QWidget {
 public:
  explicit SupportCallout(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    icon_ = new QLabel(this);
    setLabelFont(icon_, iconFont(24));
    icon_->setAlignment(Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = textLabel(this, 15, Qt::white, QFont::DemiBold);
    title_->setObjectName(QStringLiteral("support-callout-title"));
    body_ = textLabel(this, 13, QColor(0xCB, 0xD5, 0xE1));
    body_->setObjectName(QStringLiteral("support-callout-body"));
    texts->addWidget(title_);
    texts->addWidget(body_);
    // The stretch gives the texts the width left by the icon, which is what their word wrap works
    // against.
    row->addLayout(texts, 1);
  }

  // The labels repaint themselves, but the tint is painted from colour_, so a change of colour
  // alone needs update(). The accessible name joins both texts, so a screen reader gets the
  // callout as one sentence pair.
  void set(char32_t icon, QColor colour, const QString& title, const QString& body) {
    colour_ = colour;
    icon_->setText(glyph(icon));
    setLabelColour(icon_, colour);
    title_->setText(title);
    body_->setText(body);
    setAccessibleName(title + QStringLiteral(". ") + body);
    update();
  }
  QString title() const { return title_->text(); }
  QString body() const { return body_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour_;
    // One colour gives both parts of the frame: a faint fill at 12% and a clearer border at 45%.
    fill.setAlphaF(0.12);
    QColor border = colour_;
    border.setAlphaF(0.45);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  }

 private:
  QColor colour_ = kNeutral;
  QLabel* icon_;
  QLabel* title_;
  QLabel* body_;
};

// The thin bar under the status line, eased to each new value.
class SupportProgressBar : public QWidget {
 public:
  SupportProgressBar(const UiContext& ui, QWidget* parent)
      : QWidget(parent), animation_(ui.clock, ui.timers, ui.motion, this) {
    setFixedHeight(4);
    connectGuarded(&animation_, &AnimationController::valueChanged, this, "animation valueChanged",
                   [this](double) { update(); });
  }
  // Called on each refresh, often with an unchanged value. The colour is stored and repainted
  // before the comparison, so a new tone shows even when progress stands still. For example, 0.2
  // followed by 0.2 in another tone only repaints, 0.6 then starts a 350 ms ease, and 0 empties
  // the bar without easing.
  void setTarget(double value, QColor colour) {
    colour_ = colour;
    update();
    // Without this test each unrelated refresh would start the ease again.
    if (value == target_) return;
    target_ = value;
    // A new run starts from empty at once.
    if (value <= 0) return animation_.setValue(0);
    animation_.animateTo(value, std::chrono::milliseconds(kProgressEaseMs), curves::easeOutCubic);
  }
  double target() const { return target_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kPanelBorder);
    p.drawRoundedRect(rect(), 2, 2);
    p.setBrush(colour_);
    // The clamp keeps the fill inside the track if the animated value leaves 0 to 1. At width 200
    // and value 0.35 the fill is 70 pixels wide. The radius of 2 is half the fixed height, which
    // makes the ends fully round.
    p.drawRoundedRect(QRectF(0, 0, width() * std::clamp(animation_.value(), 0.0, 1.0), height()), 2, 2);
  }

 private:
  AnimationController animation_;
  QColor colour_ = kWarning;
  double target_ = 0;
};

// One check step: its icon (pending circle, spinner, or outcome), label and outcome text.
class SupportStepRow : public QWidget {
 public:
  // The icon and the spinner take turns in one place: set() shows one and hides the other, and a
  // hidden widget takes no room in the layout.
  explicit SupportStepRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    icon_ = new QLabel(this);
    setLabelFont(icon_, iconFont(20));
    icon_->setFixedSize(22, 22);
    icon_->setAlignment(Qt::AlignCenter);
    spinner_ = new CircularProgress(this);
    spinner_->setFixedSize(18, 18);
    QPalette sp = spinner_->palette();
    sp.setColor(QPalette::Highlight, kWarning);
    spinner_->setPalette(sp);
    spinner_->hide();
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(spinner_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    label_ = textLabel(this, 14, kPendingLabel, QFont::Medium);
    label_->setObjectName(QStringLiteral("support-step-label"));
    outcome_ = textLabel(this, 12, kNeutral);
    outcome_->setObjectName(QStringLiteral("support-step-outcome"));
    texts->addWidget(label_);
    texts->addWidget(outcome_);
    row->addLayout(texts, 1);
  }

  // Running shows the spinner whatever the outcome. Otherwise a pending step, or one with no
  // outcome yet, gets the grey circle, and the rest get a glyph and colour from their health. A
  // done step with partial health, for instance, shows the amber outlined error glyph, its outcome
  // text, and the accessible name "label: text".
  void set(const QString& label, SupportStepPhase phase, const std::optional<SupportStepOutcome>& outcome) {
    label_->setText(label);
    setLabelColour(label_, phase == SupportStepPhase::pending ? kPendingLabel : Qt::white);
    spinner_->setVisible(phase == SupportStepPhase::running);
    icon_->setVisible(phase != SupportStepPhase::running);
    if (phase == SupportStepPhase::pending || !outcome) {
      icon_->setText(glyph(kIconPending));
      setLabelColour(icon_, kPendingIcon);
    } else {
      const char32_t code = outcome->health == SupportHealth::ok
                                ? kIconCheckCircle
                                : (outcome->health == SupportHealth::partial ? kIconErrorOutline : kIconCancel);
      icon_->setText(glyph(code));
      setLabelColour(icon_, healthColour(outcome->health));
    }
    // An outcome may exist before the step is done; its text stays hidden until then.
    outcome_->setVisible(phase == SupportStepPhase::done && outcome.has_value());
    // Without an outcome the former text stays in the label, which the line above has hidden.
    if (outcome) {
      outcome_->setText(outcome->text);
      setLabelColour(outcome_, healthColour(outcome->health));
    }
    // Follows the same condition as the visible text, so a screen reader does not hear an outcome
    // that is not yet on screen.
    setAccessibleName(outcome && phase == SupportStepPhase::done ? label + QStringLiteral(": ") + outcome->text : label);
  }

 private:
  QLabel* icon_;
  CircularProgress* spinner_;
  QLabel* label_;
  QLabel* outcome_;
};

// A button of an icon (or a small spinner) and a text, centred.
class SupportButton : public QPushButton {
 public:
  // The content is made of child labels, so QPushButton's own text() stays empty; content() and
  // the accessible name carry the text instead. The stretches at both ends keep the group centred.
  explicit SupportButton(QWidget* parent) : QPushButton(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    row->addStretch(1);
    spinner_ = new CircularProgress(this);
    spinner_->setFixedSize(18, 18);
    spinner_->hide();
    icon_ = new QLabel(this);
    setLabelFont(icon_, iconFont(20));
    text_ = textLabel(this, 15, Qt::white, QFont::DemiBold);
    text_->setObjectName(QStringLiteral("support-button-text"));
    text_->setWordWrap(false);
    for (QWidget* w : std::initializer_list<QWidget*>{spinner_, icon_, text_}) {
      // Mouse events pass through to the button, so a press on the icon or text counts as a press
      // on the button.
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(w);
    }
    row->addStretch(1);
  }
  // An empty icon means busy and shows the spinner in its place. The spinner takes the text's
  // colour, so it matches in the enabled and the disabled look.
  void setContent(std::optional<char32_t> icon, const QString& text, QColor textColour, QColor iconColour) {
    spinner_->setVisible(!icon);
    icon_->setVisible(icon.has_value());
    if (icon) icon_->setText(glyph(*icon));
    setLabelColour(icon_, iconColour);
    setLabelColour(text_, textColour);
    QPalette sp = spinner_->palette();
    sp.setColor(QPalette::Highlight, textColour);
    spinner_->setPalette(sp);
    text_->setText(text);
    setAccessibleName(text);
  }
  QString content() const { return text_->text(); }
  // QPushButton would measure its own empty text and ignore the labels, so both size hints come
  // from the layout.
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 private:
  CircularProgress* spinner_;
  QLabel* icon_;
  QLabel* text_;
};

// The controller is created in the initialiser list because the body already reads its
// localization, connects to it and ends with a refresh() that reads its state.
SupportDiagnosticsScreen::SupportDiagnosticsScreen(const UiContext& ui, SupportDiagnosticsDeps deps, QWidget* parent)
    : QWidget(parent), ui_(ui), controller_(std::make_unique<SupportDiagnosticsController>(std::move(deps))) {
  setObjectName(QStringLiteral("support-diagnostics-screen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new QWidget;
  auto* background = new AppGradientBackground(page, this);
  outer->addWidget(background);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->setSpacing(0);

  // App bar: the kit's, as on every other page.
  bar_ = new PageAppBar(QString(), ui_.closeLabel(), page);
  bar_->back()->setObjectName(QStringLiteral("support-back-button"));
  bar_->titleLabel()->setObjectName(QStringLiteral("support-title"));
  // Back and Escape only emit closeRequested; removing the page is left to whoever listens.
  connectGuarded(bar_, &PageAppBar::backClicked, this, "bar backClicked", &SupportDiagnosticsScreen::closeRequested);
  pageLayout->addWidget(bar_);

  // Scrolling body.
  auto* scroll = new QScrollArea(page);
  // The body follows the viewport's width, so long texts wrap and the page scrolls vertically
  // only.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* centre = new QHBoxLayout(body);
  centre->setContentsMargins(16, 8, 16, 24);
  auto* column = new QWidget(body);
  // On a wide page the column stops growing and is centred. In a body 800 wide, 768 remain inside
  // the margins, so 104 are left on each side of the 560.
  column->setMaximumWidth(kContentMaxWidth);
  centre->addWidget(column);
  auto* content = new QVBoxLayout(column);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(14);
  scroll->setWidget(body);
  pageLayout->addWidget(scroll, 1);

  failureCallout_ = new SupportCallout(column);
  failureCallout_->setObjectName(QStringLiteral("support-failure-callout"));
  content->addWidget(failureCallout_);

  intro_ = textLabel(column, 14, QColor(0xCB, 0xD5, 0xE1));
  intro_->setObjectName(QStringLiteral("support-intro"));
  content->addWidget(intro_);

  statusCard_ = new SupportCard(column);
  statusCard_->setObjectName(QStringLiteral("support-status-card"));
  TextStyle statusStyle;
  statusStyle.size = 14;
  statusStyle.color = kNeutral;
  status_ = new TerminalTypeText(ui_, {.text = QString(), .textKey = QStringLiteral("support-status"),
                                       .style = statusStyle, .maxLines = 2},
                                 statusCard_);
  progress_ = new SupportProgressBar(ui_, statusCard_);
  progress_->setObjectName(QStringLiteral("support-progress"));
  statusCard_->column()->addWidget(status_);
  statusCard_->column()->addWidget(progress_);
  content->addWidget(statusCard_);

  stepsCard_ = new SupportCard(column);
  stepsCard_->setObjectName(QStringLiteral("support-steps"));
  bool first = true;
  // Row order on screen is the order of kDiagnosticSteps. steps_ keeps each row under its step, so
  // refresh() can find it again.
  for (DiagnosticStep step : kDiagnosticSteps) {
    // A divider goes before each row but the first, so none ends up at the card's edges.
    if (!first) {
      auto* divider = new QFrame(stepsCard_);
      divider->setFixedHeight(1);
      // The same colour as kPanelBorder, written out; the two should change together.
      divider->setStyleSheet(QStringLiteral("background:#1E293B;"));
      stepsCard_->column()->addWidget(divider);
    }
    first = false;
    auto* row = new SupportStepRow(stepsCard_);
    row->setObjectName(QStringLiteral("support-step-") + diagnosticStepName(step));
    steps_[step] = row;
    stepsCard_->column()->addWidget(row);
  }
  content->addWidget(stepsCard_);

  verdict_ = new SupportCallout(column);
  verdict_->setObjectName(QStringLiteral("support-verdict"));
  content->addWidget(verdict_);

  resultLine_ = textLabel(column, 13, QColor(0xCB, 0xD5, 0xE1));
  resultLine_->setObjectName(QStringLiteral("diagnostics-result"));
  content->addWidget(resultLine_);

  reportCard_ = new SupportCard(column);
  reportCard_->setObjectName(QStringLiteral("support-report-card"));
  reportTitle_ = textLabel(reportCard_, 15, Qt::white, QFont::DemiBold);
  reportSubtitle_ = textLabel(reportCard_, 12, kNeutral);
  reportLabel_ = textLabel(reportCard_, 12, kNeutral);
  QFont numberFont(QStringLiteral("Roboto"));
  numberFont.setPixelSize(20);
  numberFont.setWeight(QFont::Bold);
  // On one line, smaller where a long number would not fit.
  reportNumber_ = new FitWidthLabel(numberFont, Qt::white, reportCard_);
  reportNumber_->setObjectName(QStringLiteral("diagnostics-report-number"));
  reportNumber_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  copyButton_ = new SupportButton(reportCard_);
  copyButton_->setObjectName(QStringLiteral("support-copy-button"));
  copyButton_->setCursor(Qt::PointingHandCursor);
  copyButton_->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:1px solid #334155;"
                                            "border-radius:12px;}QPushButton:focus{border-color:#94A3B8;}"));
  // The number is asked for at the click, not captured, so what is copied is the number shown at
  // that moment. With no number the click does nothing.
  connectGuarded(copyButton_, &QPushButton::clicked, this, "copyButton clicked", [this] {
    if (const auto number = controller_->shownReportNumber()) controller_->copyNumber(*number);
  });
  // The list order is the order in the card from top to bottom.
  for (QWidget* w : std::initializer_list<QWidget*>{reportTitle_, reportSubtitle_, reportLabel_, reportNumber_, copyButton_}) {
    reportCard_->column()->addWidget(w);
  }
  content->addWidget(reportCard_);

  mainButton_ = new SupportButton(column);
  mainButton_->setObjectName(QStringLiteral("diagnostics-send-button"));
  mainButton_->setMinimumHeight(52);
  mainButton_->setCursor(Qt::PointingHandCursor);
  // The default flag brings Enter to a button only inside a QDialog; elsewhere keyPressEvent()
  // does it.
  mainButton_->setDefault(true);
  connectGuarded(mainButton_, &QPushButton::clicked, this, "mainButton clicked", [this] { controller_->start(); });
  content->addWidget(mainButton_);

  contactButton_ = new SupportButton(column);
  contactButton_->setObjectName(QStringLiteral("support-contact-button"));
  contactButton_->setMinimumHeight(48);
  contactButton_->setCursor(Qt::PointingHandCursor);
  contactButton_->setStyleSheet(QStringLiteral(
      "QPushButton{background:transparent;border:1px solid #334155;border-radius:14px;}"
      "QPushButton:focus{border-color:#94A3B8;}"));
  connectGuarded(contactButton_, &QPushButton::clicked, this, "contactButton clicked",
                 [this] { controller_->contactSupport(); });
  content->addWidget(contactButton_);
  chatLink_ = new LinkCopyPanel(ui_.haptics, controller_->localization().localizations().isRussian(), column);
  chatLink_->setObjectName(QStringLiteral("support-chat-link"));
  chatLink_->hide();
  content->addWidget(chatLink_);
  content->addStretch(1);

  // Each call places its second widget right after its first, so the calls form a chain and their
  // order matters. Both widgets of a pair must share a window, so this waits until the widgets are
  // placed. The report's copy button comes last although its card stands above the main button.
  setTabOrder(bar_->back(), mainButton_);
  setTabOrder(mainButton_, contactButton_);
  setTabOrder(contactButton_, chatLink_->copyButton());
  setTabOrder(chatLink_->copyButton(), copyButton_);

  // Connected before the first refresh(), which fills the widgets with the initial state without
  // waiting for a signal.
  connectGuarded(controller_.get(), &SupportDiagnosticsController::changed, this, "controller changed",
                 &SupportDiagnosticsScreen::refresh);
  refresh();
}

SupportDiagnosticsScreen::~SupportDiagnosticsScreen() {
  // The controller's own teardown may report a change; nothing here listens any more.
  disconnect(controller_.get(), nullptr, this, nullptr);
  // The disconnect has to come first: reset() clears the pointer before it deletes the controller,
  // so a change reported during the deletion would make refresh() dereference null.
  controller_.reset();
}

// Keys arrive here when the focused child leaves them unhandled. Enter follows the main button's
// enabled state, so the keyboard cannot start what a click could not; while it is disabled, Enter
// goes on to QWidget.
void SupportDiagnosticsScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    emit closeRequested();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mainButton_->isEnabled()) {
    controller_->start();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Writes the whole state each time, so running it twice gives the same page and no caller has to
// say what changed. The controller is bound as const because an action started from here could
// emit changed and enter refresh() again.
void SupportDiagnosticsScreen::refresh() {
  const SupportDiagnosticsController& c = *controller_;
  const SupportDiagnosticsState& s = c.state();
  const SupportDiagnosticsTexts& t = c.texts();
  const bool running = s.phase == SupportPhase::running;
  // Read on each refresh, so a changed motion setting applies from the next one.
  const bool animate = !ui_.motion.reduceMotion();

  bar_->setTitle(t.title);
  bar_->setBackLabel(ui_.closeLabel());

  failureCallout_->setVisible(c.connectionFailure());
  failureCallout_->set(kIconWifiOff, kWarning, t.failureTitle, t.failureBody);

  intro_->setVisible(s.phase == SupportPhase::idle);
  intro_->setText(t.intro);

  // A run shows the card even before it has a status text, since the progress bar sits in it.
  statusCard_->setVisible(!s.status.isEmpty() || running);
  // Starting from the present parameters keeps the size, key and line limit given in the
  // constructor; only the fields below change.
  TerminalTypeText::Params params = status_->params();
  params.text = s.status;
  params.style.color = statusColour(s.statusTone);
  params.persistentCaret = running;
  params.animate = animate;
  status_->setParams(params);
  progress_->setVisible(running);
  // Passed on even while the bar is hidden, so it does not hold on to an old target.
  progress_->setTarget(c.progress(), statusColour(s.statusTone));

  // The intro and the steps are never shown together: one belongs to the idle phase, the other to
  // the rest.
  stepsCard_->setVisible(s.phase != SupportPhase::idle);
  for (const auto& [step, row] : steps_) {
    // A step with no entry in the map has not been reached and counts as pending.
    const auto phase = s.stepPhases.find(step);
    row->set(stepLabel(t, step), phase == s.stepPhases.end() ? SupportStepPhase::pending : phase->second,
             c.stepOutcome(step));
  }

  const std::optional<SupportVerdictView> verdict = c.verdictShown();
  verdict_->setVisible(verdict.has_value());
  if (verdict) verdict_->set(verdictIcon(verdict->verdict), statusColour(verdict->tone), verdict->title, verdict->advice);

  const std::optional<QString> line = c.resultLine();
  // Read before setText() below; afterwards the old and new lines would be equal and nothing would
  // be announced.
  const QString previousLine = resultLine_->text();
  resultLine_->setVisible(line.has_value());
  resultLine_->setText(line.value_or(QString()));
  resultLine_->setAccessibleName(resultLine_->text());
  // A repeated line is not announced twice, but one that was cleared in between is, since clearing
  // empties the label. isVisible() is also false while a parent is hidden, so the refresh in the
  // constructor announces nothing. The accessible name is already updated here, because that is
  // what a reader fetches on this event.
  if (line && *line != previousLine && resultLine_->isVisible()) {
    // A live region: screen readers announce each new result.
    QAccessibleEvent event(resultLine_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }

  bool lastReport = false;
  // The out parameter tells whether the number belongs to an earlier report; only then are the
  // title and the sent time shown.
  const std::optional<QString> number = c.shownReportNumber(&lastReport);
  reportCard_->setVisible(number.has_value());
  // The card's name follows the kind of report, so code that looks it up by name has to know both
  // names.
  reportCard_->setObjectName(lastReport ? QStringLiteral("support-last-report") : QStringLiteral("support-report-card"));
  reportTitle_->setVisible(lastReport);
  reportSubtitle_->setVisible(lastReport);
  reportTitle_->setText(t.lastReport);
  // The report is checked before its time is read, as an empty optional must not be dereferenced.
  if (lastReport && s.recentReport) reportSubtitle_->setText(c.sentStamp(s.recentReport->at));
  reportLabel_->setText(t.reportNumber);
  reportNumber_->setFullText(number.value_or(QString()));
  reportNumber_->setAccessibleName(t.reportNumber + QStringLiteral(" ") + number.value_or(QString()));
  // After a copy the button itself confirms it, with a tick, the copied text and green in place of
  // white.
  copyButton_->setContent(s.copied ? kIconCheck : kIconCopy, s.copied ? t.copied : t.copyNumber,
                          s.copied ? kRowSuccess : QColor(Qt::white), s.copied ? kRowSuccess : QColor(Qt::white));
  const SupportMainButton main = c.mainButton();
  mainButton_->setEnabled(main.enabled);
  // Left empty for the spinner, which setContent() takes as busy. Otherwise it is the refresh
  // arrow or the shield.
  std::optional<char32_t> mainIcon;
  if (main.icon != SupportMainIcon::spinner) mainIcon = main.icon == SupportMainIcon::refresh ? kIconRefresh : kIconShield;
  const QColor mainText = main.enabled ? QColor(Qt::white) : kNeutral;
  mainButton_->setContent(mainIcon, main.text, mainText, mainText);
  const QColor primary = BrandPalette::primary();
  // Enabled, the fill runs from the brand colour on the left to a 35% brighter one on the right,
  // since lighter(135) scales brightness by 1.35. Disabled, it is flat and dark, with the grey
  // text chosen above.
  mainButton_->setStyleSheet(
      main.enabled ? QStringLiteral("QPushButton{border:none;border-radius:16px;background:qlineargradient(x1:0,y1:0,"
                                    "x2:1,y2:0,stop:0 %1,stop:1 %2);}QPushButton:focus{border:2px solid white;}")
                         .arg(primary.name(), primary.lighter(135).name())
                   : QStringLiteral("QPushButton{border:none;border-radius:16px;background:%1;}").arg(kDisabledFill.name()));

  contactButton_->setContent(kIconSupport, t.contactSupport, Qt::white, Qt::white);
  // chatNotOpened holds the chat's link when it could not be opened, so the panel offers it for
  // copying instead.
  chatLink_->setVisible(s.chatNotOpened.has_value());
  if (s.chatNotOpened) {
    chatLink_->setMessage(t.chatNotOpened);
    // An unchanged link is not set again, so unrelated refreshes leave the panel's link alone.
    if (chatLink_->url() != *s.chatNotOpened) chatLink_->setUrl(*s.chatNotOpened);
  }
}

}  // namespace tovrin
