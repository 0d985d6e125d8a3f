/*
 * Builds the sheets and dialogs that the profile shows: account actions, name editing,
 * confirmation, promo code entry, promo history and the device list. Apart from the device list,
 * they act on nothing themselves: a button, a key or a text field ends in
 * ProfileSheetFrame::close, which hands a std::any through the Navigator, and the type inside
 * differs from one sheet to the next. The history sheet also waits for a future and swaps its
 * placeholder for the outcome. The device list works the other way round: it stays open, emits a
 * signal when a device is to be added or deleted, and is redrawn by rebuild from the ProfileState
 * passed in, so it has no rows before the first such call.
 */
#include "feature/profile/profile_sheets.h"

#include "common/async/connect_guarded.h"
#include "feature/profile/profile_cards.h"
#include "feature/profile/profile_texts.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "widgets/skeleton.h"
#include "widgets/plain_label.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <any>

namespace tovrin {

namespace {

const QColor kAccent(0x38, 0xBD, 0xF8);
// The base rule removes the border, so the focus rule draws one to keep keyboard focus visible.
const QString kDangerButton = QStringLiteral(
    "QPushButton { background: #DC2626; color: white; border: none; border-radius: 12px; padding: 10px 20px;"
    " font-weight: 600; } QPushButton:focus { border: 2px solid #FCA5A5; }");

// The key becomes the object name, the handle by which style sheets and findChild reach the
// button. The caller places the button in a layout and connects its click.
QPushButton* textButton(const QString& label, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(key);
  b->setProperty("variant", QStringLiteral("text"));
  b->setAccessibleName(label);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QPushButton* filledButton(const QString& label, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(key);
  b->setProperty("variant", QStringLiteral("gradient"));
  b->setAccessibleName(label);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QLabel* sheetTitle(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
  return title;
}

// A header row: an optional gradient icon square, the title (and a second line), a close button.
QWidget* sheetHeader(const QString& icon, QLabel* title, QLabel* subtitle, const QString& closeKey,
                     const QString& closeLabel, ProfileSheetFrame* frame) {
  auto* header = new QWidget(frame);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // An empty icon name leaves the square out, as the account sheet does, and the title then starts
  // at the left edge.
  if (!icon.isEmpty()) {
    auto* square = makeIconLabel(icon, 24, Qt::white, header);
    square->setFixedSize(44, 44);
    // setStyleSheet replaces the whole string, so the new rules are appended to those
    // makeIconLabel already set; assigning them alone would lose the earlier ones.
    square->setStyleSheet(square->styleSheet() +
                          QStringLiteral("border-radius: 12px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                                         " stop:0 #38BDF8, stop:1 #6366F1);"));
    row->addWidget(square);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(title);
  if (subtitle) texts->addWidget(subtitle);
  // The stretch factor of 1 gives the texts all spare width, which pushes the close button to the
  // right edge.
  row->addLayout(texts, 1);
  auto* close = new SheetCloseButton(closeLabel, header);
  close->setObjectName(closeKey);
  // Closes without naming a result, the same path as Escape, so whoever reads the result must be
  // ready for something other than the sheet's own answer type.
  connectGuarded(close, &QAbstractButton::clicked, frame, "close clicked", [frame] { frame->close(); });
  row->addWidget(close, 0, Qt::AlignTop);
  return header;
}

}  // namespace

// A plain QWidget takes no keyboard focus by default; without this policy the frame could not be
// focused itself and receive Escape and Enter directly.
ProfileSheetFrame::ProfileSheetFrame(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

// The frame passes itself to popFrom, so the request is tied to this sheet. Outside a Navigator
// the lookup gives null, and the call does nothing and drops the result.
void ProfileSheetFrame::close(std::any result) {
  if (auto* nav = Navigator::of(this)) nav->popFrom(this, std::move(result));
}

void ProfileSheetFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // Key_Return is the main key and Key_Enter the one on the keypad, so both are checked. Without a
  // primary action the event falls through to QWidget, which leaves it unaccepted for the parent.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && primary_) {
    primary_();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- account ----

ProfileSheetFrame* makeAccountSheet(const UiContext&, const ProfileTexts& t) {
  // Created without a parent, as in the other factories here, so the receiver must take ownership
  // of the frame.
  auto* frame = new ProfileSheetFrame;
  frame->setObjectName(QStringLiteral("profile-account-sheet"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(20, 8, 20, 24);
  column->setSpacing(12);
  column->addWidget(sheetHeader({}, sheetTitle(t.account, frame), nullptr, QStringLiteral("profile-account-sheet-close"),
                                t.close, frame));
  // Makes one choice card whose click closes the sheet with the given enum value. The result is
  // captured by value because the lambda runs long after this function has returned; the button is
  // a child of the frame, so the captured pointer does not outlive its target.
  const auto action = [frame](const QString& key, const QString& icon, const QString& title, const QString& hint,
                              ProfileAccountAction result) {
    ProfileCardButton::Look look;
    look.icon = icon;
    // The same accent colour serves for fill and border, told apart by alpha: 20 of 255 is about 8
    // % and 71 of 255 about 28 %.
    look.fill = QColor(0x38, 0xBD, 0xF8, 20);
    look.border = QColor(0x38, 0xBD, 0xF8, 71);
    look.titleColor = kAccent;
    look.iconBox = 40;
    auto* button = new ProfileCardButton(look, title, hint, frame);
    button->setObjectName(key);
    connectGuarded(button, &QAbstractButton::clicked, frame, "sheet choice",
                   [frame, result] { frame->close(std::any(result)); });
    return button;
  };
  auto* edit = action(QStringLiteral("profile-account-edit-name"), QStringLiteral("edit"), t.editName, {},
                      ProfileAccountAction::editName);
  column->addWidget(edit);
  column->addWidget(action(QStringLiteral("profile-account-sign-out"), QStringLiteral("logout"), t.signOut,
                           t.signOutHint, ProfileAccountAction::signOut));
  auto* remove = textButton(t.deleteAccount, QStringLiteral("profile-account-delete"), frame);
  remove->setStyleSheet(QStringLiteral("color: #94A3B8;"));
  // The value must be wrapped as ProfileAccountAction, like the cards' results, so that one
  // any_cast type covers every choice on this sheet.
  connectGuarded(remove, &QPushButton::clicked, frame, "remove clicked",
                 [frame] { frame->close(std::any(ProfileAccountAction::deleteAccount)); });
  column->addWidget(remove, 0, Qt::AlignHCenter);
  return frame;
}

// ---- dialogs ----

ProfileSheetFrame* makeNameDialog(const UiContext& ui, const ProfileTexts& t, const QString& initial) {
  auto* frame = new ProfileSheetFrame;
  frame->setObjectName(QStringLiteral("profile-name-dialog"));
  auto* field = new QLineEdit(initial);
  field->setObjectName(QStringLiteral("profile-name-field"));
  field->setPlaceholderText(t.nameHint);
  field->setAccessibleName(t.nameHint);
  // A QPointer turns null when the field is destroyed, so apply can test for it instead of reading
  // freed memory.
  QPointer<QLineEdit> input(field);
  // Closes with the trimmed text: "  Ann " gives "Ann". An empty field is not held back here but
  // closes with an empty string, so the reader of the result has to decide what an empty name
  // means.
  const auto apply = [frame, input] { frame->close(std::any(input ? input->text().trimmed() : QString())); };
  CustomAlertDialog::Params params;
  params.title = t.nameTitle;
  params.content = field;
  // Capturing t by value copies the texts, so the builder does not depend on the caller's object
  // still existing when it runs. The int argument is not needed.
  params.actionsBuilder = [frame, t, apply](int) {
    auto* cancel = textButton(t.cancel, QStringLiteral("profile-name-cancel"), frame);
    connectGuarded(cancel, &QPushButton::clicked, frame, "cancel clicked", [frame] { frame->close(); });
    auto* ok = filledButton(t.apply, QStringLiteral("profile-name-apply"), frame);
    connectGuarded(ok, &QPushButton::clicked, frame, "name apply", apply);
    return QList<QWidget*>{cancel, ok};
  };
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CustomAlertDialog(ui, std::move(params), frame));
  connectGuarded(field, &QLineEdit::returnPressed, frame, "name entered", apply);
  // Gives the frame the same action as the Apply button, for an Enter key that reaches the frame
  // itself.
  frame->setPrimary(apply);
  // Focus given to the frame goes on to the field, so the user can type at once.
  frame->setFocusProxy(field);
  return frame;
}

// The key is a prefix for the parts as well: a key "x" names the frame "x", the body "x-text" and
// the buttons "x-cancel" and "x-confirm". Only the confirm button closes with true. Cancel gives
// false, while Escape closes without a bool, so a caller must count as consent nothing but a held
// true.
ProfileSheetFrame* makeConfirmDialog(const UiContext& ui, const QString& key, const QString& title,
                                     const QString& text, const QString& cancelLabel, const QString& confirmLabel) {
  auto* frame = new ProfileSheetFrame;
  frame->setObjectName(key);
  // It may carry a name from outside (a device's): never read as markup.
  auto* body = plainLabel(text);
  body->setObjectName(key + QStringLiteral("-text"));
  body->setWordWrap(true);
  body->setStyleSheet(QStringLiteral("color: #CBD5E1; font-size: 14px;"));
  CustomAlertDialog::Params params;
  params.title = title;
  params.content = body;
  params.actionsBuilder = [frame, key, cancelLabel, confirmLabel](int) {
    auto* cancel = textButton(cancelLabel, key + QStringLiteral("-cancel"), frame);
    connectGuarded(cancel, &QPushButton::clicked, frame, "cancel clicked", [frame] { frame->close(std::any(false)); });
    auto* confirm = new QPushButton(confirmLabel, frame);
    confirm->setObjectName(key + QStringLiteral("-confirm"));
    confirm->setAccessibleName(confirmLabel);
    confirm->setStyleSheet(kDangerButton);
    connectGuarded(confirm, &QPushButton::clicked, frame, "confirm clicked", [frame] { frame->close(std::any(true)); });
    return QList<QWidget*>{cancel, confirm};
  };
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CustomAlertDialog(ui, std::move(params), frame));
  // Enter never deletes anything: the destructive answer needs a click.
  return frame;
}

// Asks for a promo code and, with askName, for a name too. Submitting closes with a PromoInput and
// Cancel with a bool false, so the reader must check which type the result holds before casting.
ProfileSheetFrame* makePromoDialog(const UiContext& ui, const ProfileTexts& t, bool askName) {
  auto* frame = new ProfileSheetFrame;
  frame->setObjectName(QStringLiteral("profile-promo-dialog"));
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* code = new QLineEdit(content);
  code->setObjectName(QStringLiteral("profile-promo-code-field"));
  code->setAccessibleName(t.promoTitle);
  column->addWidget(code);
  QLineEdit* name = nullptr;
  if (askName) {
    name = new QLineEdit(content);
    name->setObjectName(QStringLiteral("profile-promo-name-field"));
    name->setPlaceholderText(t.nameHint);
    name->setAccessibleName(t.nameHint);
    column->addWidget(name);
  }
  // The keyboard is asked for capitals; what is typed or pasted is sent as it stands.
  code->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
  // The Apply button is made inside actionsBuilder, while the handlers that enable it are set up
  // out here. The shared holder lets the builder store the button and the handlers find it later.
  // The inner QPointer becomes null if that button is destroyed.
  auto apply = std::make_shared<QPointer<QPushButton>>();
  QPointer<QLineEdit> codeField(code);
  QPointer<QLineEdit> nameField(name);
  // The one rule for both the button state and submitting: the code must be non-blank, and so must
  // the name if it is asked for. With askName, code "AB1" and name "  " give false; without
  // askName the same code alone gives true.
  const auto canApply = [codeField, nameField, askName] {
    if (!codeField || codeField->text().trimmed().isEmpty()) return false;
    return !askName || (nameField && !nameField->text().trimmed().isEmpty());
  };
  const auto submit = [frame, codeField, nameField, canApply] {
    // Checked again because Enter calls submit directly and so bypasses the disabled button.
    // Passing the check also proves codeField is not null, which the next line relies on.
    if (!canApply()) return;
    frame->close(std::any(PromoInput{codeField->text().trimmed(), nameField ? nameField->text().trimmed() : QString()}));
  };
  CustomAlertDialog::Params params;
  params.title = t.promoTitle;
  params.content = content;
  params.actionsBuilder = [frame, t, apply, submit](int) {
    auto* cancel = textButton(t.cancel, QStringLiteral("profile-promo-cancel"), frame);
    connectGuarded(cancel, &QPushButton::clicked, frame, "cancel clicked", [frame] { frame->close(std::any(false)); });
    auto* ok = filledButton(t.apply, QStringLiteral("profile-promo-apply"), frame);
    // Both fields start out empty, so the button starts disabled; the first textChanged that
    // satisfies canApply enables it.
    ok->setEnabled(false);
    connectGuarded(ok, &QPushButton::clicked, frame, "promo apply", submit);
    *apply = ok;
    return QList<QWidget*>{cancel, ok};
  };
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CustomAlertDialog(ui, std::move(params), frame));
  // The holder stays null until the builder has run, hence the test before the button is touched.
  const auto updateCanApply = [apply, canApply] {
    if (*apply) (*apply)->setEnabled(canApply());
  };
  connectGuarded(code, &QLineEdit::textChanged, frame, "promo code typed", updateCanApply);
  // The name field exists only with askName; otherwise the pointer is null and must not be
  // connected.
  if (name) connectGuarded(name, &QLineEdit::textChanged, frame, "promo name typed", updateCanApply);
  connectGuarded(code, &QLineEdit::returnPressed, frame, "promo code entered", submit);
  if (name) connectGuarded(name, &QLineEdit::returnPressed, frame, "promo name entered", submit);
  frame->setPrimary(submit);
  frame->setFocusProxy(code);
  return frame;
}

// ---- promo history ----

PromoHistorySheet::PromoHistorySheet(const UiContext& ui, const ProfileTexts& t,
                                     Future<std::vector<MobilePromoRedemption>> items, Instant now, QWidget* parent)
    : ProfileSheetFrame(parent), ui_(ui), texts_(t), items_(std::move(items)), now_(now) {
  setObjectName(QStringLiteral("profile-promo-history-sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 4, 20, 20);
  column->setSpacing(12);
  column->addWidget(sheetTitle(t.historyTitle, this));
  body_ = new QVBoxLayout;
  column->addLayout(body_);
  // Cancel and Apply share one host widget, so showItems can show or hide the whole row in one
  // call.
  buttons_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  auto* cancel = textButton(t.cancel, QStringLiteral("profile-promo-history-cancel"), buttons_);
  connectGuarded(cancel, &QPushButton::clicked, this, "cancel clicked", [this] { close(std::any(false)); });
  auto* apply = filledButton(t.historyApply, QStringLiteral("profile-promo-open-apply"), buttons_);
  connectGuarded(apply, &QPushButton::clicked, this, "apply clicked", [this] { close(std::any(true)); });
  row->addWidget(cancel);
  row->addWidget(apply);
  column->addWidget(buttons_);
  // Enter follows the buttons: when showItems has hidden the row, it must not trigger an Apply the
  // user cannot see.
  setPrimary([this] {
    if (buttons_->isVisible()) close(std::any(true));
  });
  // The body follows the request: shimmer, then the list, the empty text or the failure.
  auto* shimmer = new ShimmerWrapper(ui_, [](AnimationController& a) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    // Three bars of fixed height stand in for rows and stretch to the sheet's width, since their
    // horizontal policy is Expanding.
    for (int i = 0; i < 3; ++i) {
      auto* bar = new SkeletonBox(a, 0, 52, 14);
      bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      l->addWidget(bar);
    }
    return box;
  });
  shimmer->setObjectName(QStringLiteral("profile-promo-history-loading"));
  body_->addWidget(shimmer);
  // Comes last because showItems needs body_ and buttons_ to be set. The callback captures this,
  // so it goes through lifetime_ rather than being registered bare.
  items_.onReady(lifetime_.whileAlive([this] { showItems(); }));
}

QString PromoHistorySheet::rowTitle(const MobilePromoRedemption& item, const ProfileTexts& t) {
  // A missing code and a blank one are treated alike and give the general title. A code such as "
  // ABC " is trimmed and appended to the rowPromoCode text.
  const QString code = item.promoCode.value_or(QString()).trimmed();
  return code.isEmpty() ? t.rowPromo : t.rowPromoCode + code;
}

// Builds one or two lines. The first tells when the code was applied, or that the date is unknown.
// The second depends on the end date: without one it shows the status if that is not blank; with
// one that counts as forever at `now` it shows lifetime or inactive; otherwise it shows the date.
// The forever case must be tested before the date is formatted, or such an entry would show its
// raw end date.
QString PromoHistorySheet::rowSubtitle(const MobilePromoRedemption& item, const ProfileTexts& t, Instant now) {
  QStringList lines;
  lines << t.rowApplied + (item.appliedAt ? profile::formatDate(*item.appliedAt) : t.rowUnknownDate);
  if (!item.subscriptionEndsAt) {
    const QString status = item.subscriptionStatus.value_or(QString()).trimmed();
    if (!status.isEmpty()) lines << t.rowStatus + status;
  } else if (item.isForever(now)) {
    lines << (item.subscriptionIsActive() ? t.rowLifetime : t.rowInactive);
  } else {
    lines << t.validUntil + profile::formatDate(*item.subscriptionEndsAt);
  }
  return lines.join(u'\n');
}

// Replaces whatever the body holds with the outcome of the request: a message for failure or an
// empty list, otherwise the scrolling rows.
void PromoHistorySheet::showItems() {
  // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
  // widget is hidden first because deleteLater only takes effect once control returns to the event
  // loop, and it would stay on screen until then.
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  std::vector<MobilePromoRedemption> items;
  bool failed = false;
  // get() reports a failed request by throwing. Every exception ends in the same failure message,
  // so none escapes into the callback's caller.
  try {
    items = items_.get();
  } catch (...) {
    failed = true;
  }
  if (failed || items.empty()) {
    auto* label = new QLabel(failed ? texts_.historyFailed : texts_.historyEmpty, this);
    label->setObjectName(failed ? QStringLiteral("profile-promo-history-failed")
                                : QStringLiteral("profile-promo-history-empty"));
    label->setWordWrap(true);
    label->setStyleSheet(failed ? QStringLiteral("color: #F59E0B;") : QStringLiteral("color: #94A3B8;"));
    body_->addWidget(label);
    // With no rows to judge by, the buttons stay available, so a code can still be entered after a
    // failure or with an empty history.
    buttons_->setVisible(true);
    return;
  }
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  bool anyInactive = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // One inactive entry is enough: active, active, inactive gives true.
    anyInactive = anyInactive || !item.subscriptionIsActive();
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("profile-promo-history-row-%1").arg(i));
    auto* l = new QVBoxLayout(row);
    l->setContentsMargins(0, 8, 0, 8);
    auto* title = plainLabel(rowTitle(item, texts_), row);
    title->setObjectName(QStringLiteral("profile-promo-history-title"));
    title->setStyleSheet(item.subscriptionIsActive() ? QStringLiteral("color: #86EFAC; font-weight: 700;")
                                                     : QStringLiteral("color: #94A3B8; font-weight: 700;"));
    auto* sub = plainLabel(rowSubtitle(item, texts_, now_), row);
    sub->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 12px;"));
    l->addWidget(title);
    l->addWidget(sub);
    // A divider goes before each row but the first, so three rows get two dividers and none hangs
    // at either end.
    if (i > 0) {
      auto* divider = new QWidget(list);
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background: #1E293B;"));
      rows->addWidget(divider);
    }
    rows->addWidget(row);
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(300);
  // Must follow the filling of the list, as sizeHint depends on its rows. A list 180 high gets a
  // minimum of 180 and a maximum of 300; one 700 high gets 300 for both and scrolls.
  scroll->setMinimumHeight(std::min(300, list->sizeHint().height()));
  body_->addWidget(scroll);
  // If every redemption is still active, the whole row disappears, Cancel included, and Enter
  // stops applying as well; Escape still closes the sheet.
  buttons_->setVisible(anyInactive);
}

// ---- devices ----

QString deviceIconGlyph(const AuthDevice& d) {
  // The order decides: form factor and kind come before platform, so an Android TV gets "tv" and
  // an Android tablet "tablet", and only the remaining Android devices get the phone. An unmatched
  // platform ends at the general glyph.
  if (d.formFactor == u"tv") return QStringLiteral("tv");
  if (d.formFactor == u"tablet" || d.deviceKind == QStringLiteral("tablet")) return QStringLiteral("tablet");
  if (d.platform == u"android") return QStringLiteral("phone_android");
  if (d.platform == u"ios") return QStringLiteral("phone_iphone");
  if (d.platform == u"macos") return QStringLiteral("laptop_mac");
  if (d.platform == u"windows") return QStringLiteral("desktop_windows");
  if (d.platform == u"linux") return QStringLiteral("computer");
  return QStringLiteral("devices_other");
}

ProfileDevicesSheet::ProfileDevicesSheet(const UiContext& ui, const ProfileTexts& t, bool russian, QWidget* parent)
    : ProfileSheetFrame(parent), ui_(ui), texts_(t), russian_(russian) {
  setObjectName(QStringLiteral("profile-devices-sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 4, 20, 20);
  column->setSpacing(14);
  // Created before the header, which places it as the second line. It has no text until rebuild
  // sets the summary.
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("profile-devices-summary"));
  summary_->setStyleSheet(QStringLiteral("color: #94A3B8; font-weight: 600;"));
  column->addWidget(sheetHeader(QStringLiteral("devices"), sheetTitle(t.devices, this), summary_,
                                QStringLiteral("profile-devices-close"), t.close, this));
  listHost_ = new QWidget;
  list_ = new QVBoxLayout(listHost_);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(10);
  auto* scroll = new QScrollArea(this);
  // The scroll area takes ownership of listHost_; the sheet keeps the pointer only to parent new
  // tiles and labels to it.
  scroll->setWidget(listHost_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  column->addWidget(scroll, 1);
  notice_ = new QWidget(this);
  notice_->setObjectName(QStringLiteral("profile-devices-notice"));
  // The selector names this one widget, so the border is not passed on to the icon and text inside
  // it.
  notice_->setStyleSheet(QStringLiteral("QWidget#profile-devices-notice { border: 1px solid #1E293B;"
                                        " border-radius: 12px; }"));
  auto* noticeRow = new QHBoxLayout(notice_);
  noticeRow->addWidget(makeIconLabel(QStringLiteral("info"), 18, kAccent, notice_));
  auto* noticeText = new QLabel(t.primaryOnly, notice_);
  noticeText->setWordWrap(true);
  noticeText->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
  noticeRow->addWidget(noticeText, 1);
  column->addWidget(notice_);
  add_ = filledButton(QStringLiteral("+  ") + t.addDevice, QStringLiteral("profile-devices-add"), this);
  // filledButton used the label as the accessible name, plus sign included; this sets it back to
  // the words alone.
  add_->setAccessibleName(t.addDevice);
  add_->setMinimumHeight(48);
  // Connects signal to signal: the click is only passed on, and the sheet stays open.
  connectGuarded(add_, &QPushButton::clicked, this, "add clicked", &ProfileDevicesSheet::addRequested);
  column->addWidget(add_);
}

// Builds the row for one device from the state given. Nothing in the tile updates later; a change
// shows only when rebuild makes a new tile.
QWidget* ProfileDevicesSheet::makeTile(const AuthDevice& d, const ProfileState& s) {
  auto* tile = new QWidget(listHost_);
  tile->setObjectName(QStringLiteral("profile-device-") + d.id);
  // Lets a plain QWidget paint the background and border that its style sheet describes.
  tile->setAttribute(Qt::WA_StyledBackground);
  const QString border = d.isCurrent ? QStringLiteral("#115E59") : QStringLiteral("#1E293B");
  const QString fill = d.isCurrent ? QStringLiteral("#0B1F22") : QStringLiteral("#0B1220");
  tile->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border: 1px solid %3; border-radius: 16px; }")
                          .arg(tile->objectName(), fill, border));
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  QColor iconColor = d.isCurrent ? QColor(0x14, 0xB8, 0xA6) : kAccent;
  auto* icon = makeIconLabel(deviceIconGlyph(d), 22, iconColor, tile);
  QColor tint = iconColor;
  tint.setAlphaF(0.14);
  icon->setFixedSize(42, 42);
  // HexArgb is needed to keep the 14 % alpha; the default colour name has no alpha part and would
  // give a solid square.
  icon->setStyleSheet(icon->styleSheet() + QStringLiteral("border-radius: 12px; background: %1;").arg(tint.name(QColor::HexArgb)));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // A name the device gave itself: plain text, cut with an ellipsis where it does not fit.
  auto* title = new ElidedLabel(tile);
  title->setFullText(profile::deviceTitle(d));
  title->setObjectName(QStringLiteral("profile-device-title"));
  title->setStyleSheet(QStringLiteral("color: white; font-weight: 600; border: none;"));
  texts->addWidget(title);
  // Current and primary are independent, so a tile may carry both badges. With neither, the badge
  // row is not created and leaves no gap.
  if (d.isCurrent || d.isPrimary) {
    auto* badges = new QHBoxLayout;
    const auto badge = [tile](const QString& text, const char* color) {
      auto* b = new QLabel(text, tile);
      b->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 9px; padding: 1px 8px;"
                                      " font-size: 11px; border: none;")
                           .arg(QLatin1String(color)));
      return b;
    };
    if (d.isCurrent) badges->addWidget(badge(texts_.currentDevice, "#0F766E"));
    if (d.isPrimary) badges->addWidget(badge(texts_.primary, "#1D4ED8"));
    badges->addStretch();
    texts->addLayout(badges);
  }
  auto* meta = plainLabel(profile::deviceMeta(d, texts_, russian_), tile);
  meta->setObjectName(QStringLiteral("profile-device-meta"));
  meta->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 12px; border: none;"));
  meta->setWordWrap(true);
  texts->addWidget(meta);
  row->addLayout(texts, 1);
  if (d.canDelete) {
    // Only the tile whose id matches the running deletion swaps its button for the hourglass,
    // which also prevents a second request for that device from this tile. Other deletable tiles
    // keep their buttons.
    if (s.deletingDeviceId == d.id) {
      auto* progress = makeIconLabel(QStringLiteral("hourglass_empty"), 20, kAccent, tile);
      progress->setObjectName(QStringLiteral("profile-device-progress"));
      row->addWidget(progress);
    } else {
      auto* remove = new QPushButton(QStringLiteral("delete_outline"), tile);
      remove->setObjectName(QStringLiteral("profile-device-delete"));
      remove->setToolTip(texts_.deleteButton);
      // The button's text is an icon ligature, which means nothing to a screen reader, so a
      // readable name is set.
      remove->setAccessibleName(texts_.deleteButton);
      remove->setCursor(Qt::PointingHandCursor);
      remove->setStyleSheet(QStringLiteral("QPushButton { font-family: 'Material Icons'; font-size: 20px;"
                                           " color: #F87171; border: none; background: transparent; }"
                                           "QPushButton:focus { color: #FCA5A5; }"));
      // Copied because d refers into the state passed to rebuild, which may be gone or changed by
      // the time of the click.
      const AuthDevice device = d;
      connectGuarded(remove, &QPushButton::clicked, this, "remove clicked",
                     [this, device] { emit deleteRequested(device); });
      row->addWidget(remove);
    }
  }
  return tile;
}

// Draws the sheet anew from the state. Every tile is replaced, so pointers to tiles must not be
// kept across calls.
void ProfileDevicesSheet::rebuild(const ProfileState& s) {
  summary_->setText(profile::deviceSummary(s));
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      // Deferred deletion matters if a rebuild is set off by a tile's own delete click: that
      // button is still inside its signal and must survive until the handler returns.
      old->deleteLater();
    }
    delete item;
  }
  if (s.devices.empty()) {
    auto* empty = new QLabel(texts_.devicesEmpty, listHost_);
    empty->setObjectName(QStringLiteral("profile-devices-empty"));
    empty->setStyleSheet(QStringLiteral("color: #94A3B8;"));
    list_->addWidget(empty);
  }
  for (const auto& device : s.devices) list_->addWidget(makeTile(device, s));
  // The stretch keeps a short list at the top. It is a layout item without a widget, which is why
  // the clearing loop tests widget() for null.
  list_->addStretch();
  // The notice shows on devices that are not primary. The add button has its own test, which needs
  // both the right to manage pairings and a state that allows another device.
  notice_->setVisible(!s.isPrimaryDevice);
  add_->setVisible(s.canManageDevicePairings() && profile::canAddDevice(s));
  // At most 80 % of the window's height.
  if (auto* nav = Navigator::of(this)) setMaximumHeight(nav->height() * 8 / 10);
}

}  // namespace tovrin
