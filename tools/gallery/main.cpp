// Renders each shared UI component to a PNG file, offscreen, so the look can be reviewed
// and a broken paint path fails CI. Usage: gallery [output folder]
#include "common/animation/motion.h"
#include "common/theme/app_fonts.h"
#include "common/theme/app_icons.h"
#include "common/theme/brand_palette.h"
#include "common/theme/dark_theme.h"
#include "common/theme/theme_style_sheet.h"
#include "widgets/app_switch.h"
#include "widgets/banner_carousel.h"
#include "widgets/bottom_sheet.h"
#include "widgets/bouncy_tap.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/custom_icon.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "widgets/skeleton.h"
#include "widgets/smooth_appear.h"
#include "widgets/snack_bar.h"
#include "widgets/terminal_type_text.h"
#include "common/animation/animation_controller.h"
#include "feature/app/storage_notice.h"
#include "feature/vpn_home/vpn_status_button.h"
#include "import_tv_screens.h"
#include "profile_gallery.h"
#include "support_gallery.h"
#include "tray_gallery.h"
#include "support/manual_clock.h"
#include "home_pictures.h"
#include "home_screen_gallery.h"
#include "pairing_gallery.h"
#include "login_gallery.h"
#include "purchase_gallery.h"

#include <QMouseEvent>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tovrin {
namespace {
using namespace std::chrono_literals;
constexpr QSize kWindow{390, 780};

// State shared by the picture sets of one run. The context is built from the members above it, so
// they must stay declared before it. The clock is not reset between sets: each starts at the time
// the previous one left, and code here should rely on time steps, not on absolute time.
struct Gallery {
  QString out;
  // Counts problems, not pictures: one picture can add a blank-image failure and one more for each
  // wrong glyph. Anything above zero makes the process exit with 1.
  int failures = 0;
  tovrin::testing::ManualClock clock;
  MotionSettings motion;
  ThemeData theme = DarkTheme::data();
  AppHaptics haptics;
  UiContext ui{clock, clock, motion, theme, haptics};

  // Shows, draws, checks and writes one widget. The widget stays the caller's to delete, and the
  // image is returned even when a check failed, so that callers can compare pictures.
  QImage save(QWidget* w, const QString& name) {
    w->show();
    // Lets pending show and layout events run first, so that the grab sees the widget as laid out.
    QApplication::processEvents();
    const QImage image = w->grab().toImage();
    // A blank picture means a paint path is broken.
    bool varied = false;
    // Compares every third pixel in both directions with the top-left one; a 390 by 780 image
    // gives at most 130 x 260 = 33800 samples. The search ends at the first difference. A null
    // image has no rows, so the loops are skipped and the test below reports it.
    const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
    for (int y = 0; y < image.height() && !varied; y += 3) {
      for (int x = 0; x < image.width(); x += 3) {
        if (image.pixel(x, y) != first) {
          varied = true;
          break;
        }
      }
    }
    const QString path = out + QLatin1Char('/') + name + QStringLiteral(".png");
    // The order matters: a null or single-colour image stops the test before image.save(), so no
    // file is written for it and one left by an earlier run stays as it was.
    if (image.isNull() || !varied || !image.save(path)) {
      std::fprintf(stderr, "gallery: %s failed\n", qPrintable(name));
      ++failures;
    }
    // Runs after a failed save too, so one run reports both kinds of problem.
    checkGlyphFonts(w, name);
    return image;
  }

  // An icon glyph (one code point of the private use area) drawn in any face but the icon font
  // shows whatever the fallback font keeps there (a bicycle for the QR scanner).
  void checkGlyphFonts(QWidget* root, const QString& name) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren() returns descendants only, so the root is added to be checked as well.
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
      // Asks whether the widget would show within this root, which leaves out hidden parts of the
      // tree whose text is not in the picture.
      if (!widget->isVisibleTo(root)) continue;
      QString text;
      if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
      // Counting in UCS-4 makes a surrogate pair one point. Only a text of exactly one point from
      // U+E000 to U+F8FF is checked: "Back" has four points and is skipped, as is an icon mixed
      // with words.
      const QList<uint> points = text.toUcs4();
      if (points.size() != 1 || points[0] < 0xE000 || points[0] > 0xF8FF) continue;
      // QFontInfo gives the face that was really matched, whereas the widget's font may still name
      // the icon font when that font could not be loaded.
      const QString family = QFontInfo(widget->font()).family();
      if (family == app_icons::kIconFontFamily) continue;
      std::fprintf(stderr, "gallery: %s: glyph U+%04X of '%s' drawn in '%s'\n", qPrintable(name), points[0],
                   qPrintable(widget->objectName()), qPrintable(family));
      ++failures;
    }
  }

  // Makes a parentless page that the caller deletes or hands to a navigator. The object name lets
  // style rules such as #app-page reach it, and the attribute makes a plain widget paint the
  // background of its style sheet.
  QWidget* page(int height = kWindow.height()) {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("app-page"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->resize(kWindow.width(), height);
    return w;
  }

  QPushButton* button(const QString& text, const char* variant, bool enabled = true) {
    auto* b = new QPushButton(text);
    // Set before the button is first shown, so property selectors in the style sheet match when it
    // is polished. A null variant leaves the property unset and gives the default filled look.
    if (variant) b->setProperty("variant", QString::fromLatin1(variant));
    b->setEnabled(enabled);
    return b;
  }

  // One still picture of the themed widgets, enabled and disabled. It does not advance the clock,
  // so the controls are drawn in their initial state.
  void controls() {
    QWidget* w = page();
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Theme controls"));
    title->setStyleSheet(QStringLiteral("font-size: 22px;"));
    col->addWidget(title);
    col->addWidget(button(QStringLiteral("Filled"), nullptr));
    col->addWidget(button(QStringLiteral("Filled, disabled"), nullptr, false));
    col->addWidget(button(QStringLiteral("Gradient"), "gradient"));
    col->addWidget(button(QStringLiteral("Outlined"), "outlined"));
    col->addWidget(button(QStringLiteral("Outlined, disabled"), "outlined", false));
    col->addWidget(button(QStringLiteral("Text button"), "text"));
    auto* row = new QHBoxLayout;
    row->addWidget(button(QStringLiteral("Error"), "error"));
    row->addWidget(button(QStringLiteral("Accent"), "accent"));
    col->addLayout(row);
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("Server address"));
    col->addWidget(edit);
    auto* bad = new QLineEdit(QStringLiteral("not a domain"));
    bad->setProperty("error", true);
    col->addWidget(bad);
    auto* check = new QCheckBox(QStringLiteral("Start with the system"));
    check->setChecked(true);
    col->addWidget(check);
    col->addWidget(new QCheckBox(QStringLiteral("Unchecked")));
    auto* radio = new QRadioButton(QStringLiteral("HTTP/3"));
    radio->setChecked(true);
    col->addWidget(radio);
    auto* switches = new QHBoxLayout;
    switches->addWidget(new AppSwitch(ui, true));
    switches->addWidget(new AppSwitch(ui, false));
    auto* lockedOn = new AppSwitch(ui, true);
    lockedOn->setEnabled(false);
    switches->addWidget(lockedOn);
    auto* lockedOff = new AppSwitch(ui, false);
    lockedOff->setEnabled(false);
    switches->addWidget(lockedOff);
    switches->addStretch();
    col->addLayout(switches);
    auto* progress = new QProgressBar;
    progress->setValue(60);
    col->addWidget(progress);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Automatic"), QStringLiteral("Manual")});
    col->addWidget(combo);
    col->addStretch();
    save(w, QStringLiteral("controls"));
    delete w;
  }

  // Uses one navigator for all bars, each raised while the same page stays up. The list order
  // gives the file names: info is snack_0, success snack_1 and error snack_2, so a kind added in
  // front renames the others.
  void snackBars() {
    auto* nav = new Navigator(ui);
    nav->resize(kWindow);
    nav->setRoot(page());
    std::vector<std::pair<AppSnackKind, QString>> kinds{
        {AppSnackKind::info, QStringLiteral("Connected to <b>Amsterdam</b>")},
        {AppSnackKind::success, QStringLiteral("Link copied")},
        {AppSnackKind::error, QStringLiteral("Could not reach the server")}};
    int i = 0;
    for (const auto& [kind, text] : kinds) {
      nav->messenger().showInfoSnackBar(text, kind);
      // Moves the bar's entrance along before the grab; without this step it would be caught at
      // its start.
      clock.advance(400ms);
      save(nav, QStringLiteral("snack_%1").arg(i++));
    }
    auto* label = new QLabel(QStringLiteral("Update available"));
    nav->messenger().showSnackBar(new CustomSnackBar(ui, label, AppSnackKind::info,
                                                     SnackBarAction{QStringLiteral("Install"), [] {}}));
    clock.advance(400ms);
    save(nav, QStringLiteral("snack_action"));
    delete nav;
  }

  void sheet() {
    auto* nav = new Navigator(ui);
    nav->resize(kWindow);
    QWidget* root = page();
    auto* col = new QVBoxLayout(root);
    col->addWidget(new QLabel(QStringLiteral("Home")));
    col->addStretch();
    nav->setRoot(root);
    CustomAlertDialog::Params params;
    params.title = QStringLiteral("Disconnect?");
    params.subtitle = QStringLiteral("Traffic will leave the tunnel");
    auto* content = new QLabel(QStringLiteral("You can connect again at any time from the home screen."));
    content->setWordWrap(true);
    params.content = content;
    // The buttons are made when the dialog asks for them, not here, and the captured Gallery
    // outlives the dialog.
    params.actionsBuilder = [this](int) {
      return QList<QWidget*>{button(QStringLiteral("Cancel"), "text"), button(QStringLiteral("Disconnect"), nullptr)};
    };
    auto task = nav->showCustomBottomSheet<bool>(new CustomAlertDialog(ui, params));
    clock.advance(400ms);
    save(nav, QStringLiteral("bottom_sheet"));
    // Raised while the sheet is still open, so the second picture shows how the two are stacked.
    nav->messenger().showErrorSnackBar(QStringLiteral("Raised inside the sheet"));
    clock.advance(400ms);
    save(nav, QStringLiteral("bottom_sheet_with_snack"));
    delete nav;
  }

  // The start-up notice of a settings file the run cannot use, in both languages.
  void storageNotice() {
    // A fixed problem keeps the pictures the same on any machine. The error code and the message
    // agree: both say permission was denied.
    const StorageProblem problem{QStringLiteral("/home/user/.local/share/Tovrin Rivu/Tovrin Dedezez/preferences.json"),
                                 {}, QStringLiteral("cannot read the file: open: Permission denied"), true, EACCES};
    for (const auto& [texts, name] : {std::pair{&kStorageNoticeTexts.en, "storage_notice_en"},
                                      std::pair{&kStorageNoticeTexts.ru, "storage_notice_ru"}}) {
      auto* nav = new Navigator(ui);
      nav->resize(kWindow);
      nav->setRoot(page());
      auto task = nav->showCustomBottomSheet<bool>(makeStorageNoticeSheet(ui, *nav, *texts, problem));
      clock.advance(400ms);
      save(nav, QString::fromLatin1(name));
      delete nav;
    }
  }

  void pageTransitions() {
    auto* nav = new Navigator(ui);
    nav->resize(kWindow);
    QWidget* home = page();
    auto* col = new QVBoxLayout(home);
    col->addWidget(new QLabel(QStringLiteral("Home")));
    col->addStretch();
    nav->setRoot(home);
    // The window is shown before the first push, so that the transition runs on a visible page.
    nav->show();
    for (const auto& [transition, name] : {std::pair{PageTransition::standard, "page_push_standard"},
                                           std::pair{PageTransition::slide, "page_push_slide"}}) {
      QWidget* next = page();
      // A different background makes the edge between the incoming page and the home page visible
      // in the middle of the transition.
      next->setStyleSheet(QStringLiteral("#app-page { background: #111827; }"));
      auto* l = new QVBoxLayout(next);
      l->addWidget(new QLabel(QStringLiteral("Settings")));
      l->addStretch();
      auto task = nav->push<bool>(next, transition);
      // Stops part of the way through, so the picture tells the two transitions apart. The longer
      // steps below let the push, and then the pop, come to rest; otherwise the second transition
      // would start from an unfinished first one.
      clock.advance(120ms);
      save(nav, QString::fromLatin1(name));
      clock.advance(400ms);
      nav->pop();
      clock.advance(400ms);
    }
    delete nav;
  }

  void carousel() {
    QWidget* w = page(140);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 10, 0, 10);
    MobileAppBannerCarousel::Options options{true, true, 5000ms, 600ms};
    auto* carousel = new MobileAppBannerCarousel(ui, options, w);
    const QStringList titles{QStringLiteral("Invite friends, get a month"), QStringLiteral("New servers in Tokyo"),
                             QStringLiteral("Try the desktop app")};
    const QList<QColor> colors{argb(0xFF1E3A8A), argb(0xFF065F46), argb(0xFF7C2D12)};
    // The builder captures the lists by reference, so they must live as long as the carousel may
    // call it; both outlast the delete at the end.
    carousel->setItems(titles, [&](int i) {
      auto* card = new QLabel(titles[i]);
      // QColor::name() drops the alpha and yields text a style sheet accepts, so 0xFF1E3A8A
      // becomes #1e3a8a.
      card->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 16px; padding: 0 16px; font-size: 15px; font-weight: 500;")
                              .arg(colors[i].name()));
      return card;
    }, options);
    col->addWidget(carousel);
    col->addStretch();
    save(w, QStringLiteral("carousel_settled"));
    // The clock stands still in this method, so the slide is set by hand rather than waited for.
    carousel->setPositionForTest(0.4);
    save(w, QStringLiteral("carousel_sliding"));
    delete w;
  }

  void typing() {
    QWidget* w = page(120);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    TextStyle style = theme.textTheme.bodyMedium.withColor(argb(0xFF94A3B8));
    auto* text = new TerminalTypeText(ui, {QStringLiteral("Connecting to Amsterdam..."), QStringLiteral("support-status"), style, 2, true, true});
    col->addWidget(text);
    col->addStretch();
    // Shown before time moves, so the text types on a visible widget. The pictures are taken 300
    // ms and 1300 ms after this point.
    w->show();
    clock.advance(300ms);
    save(w, QStringLiteral("typing_midway"));
    clock.advance(1s);
    save(w, QStringLiteral("typing_done"));
    delete w;
  }

  void skeletons() {
    QWidget* w = page(200);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(20, 20, 20, 20);
    // The three boxes take the same controller, so their shimmer stays in step.
    auto* shimmer = new ShimmerWrapper(ui, [](AnimationController& a) {
      auto* inner = new QWidget;
      auto* l = new QVBoxLayout(inner);
      l->setSpacing(10);
      l->addWidget(new SkeletonBox(a, 160, 14, 6));
      l->addWidget(new SkeletonBox(a, -1, 14, 6));
      l->addWidget(new SkeletonBox(a, 220, 14, 6));
      return new SkeletonCard(inner, QMargins(16, 16, 16, 16));
    });
    col->addWidget(shimmer);
    col->addStretch();
    w->show();
    clock.advance(700ms);
    save(w, QStringLiteral("skeleton"));
    delete w;
  }

  // The connect button in each mode, settled; each mode must look different from the others.
  void statusButtons() {
    const std::pair<VpnHomeButtonMode, const char*> modes[] = {{VpnHomeButtonMode::disconnected, "disconnected"},
                                                               {VpnHomeButtonMode::transitioning, "transitioning"},
                                                               {VpnHomeButtonMode::connected, "connected"}};
    std::vector<QImage> pictures;
    for (const auto& [mode, name] : modes) {
      // Each mode gets a new page and button, so no animation left from the previous mode shows.
      // The page is 20 pixels taller than the canvas, which leaves 10 above and 10 below the
      // button.
      QWidget* w = page(VpnStatusButton::kCanvas + 20);
      auto* button = new VpnStatusButton(ui, w);
      button->move((w->width() - VpnStatusButton::kCanvas) / 2, 10);
      w->show();
      button->setInputs(mode, [] {}, false, QString::fromLatin1(name));
      clock.advance(1s);
      pictures.push_back(save(w, QStringLiteral("home_button_%1").arg(QString::fromLatin1(name))));
      delete w;
    }
    // Compares each pair once: with three modes these are 0-1, 0-2 and 1-2. Starting at i + 1
    // keeps a picture from being compared with itself.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      for (std::size_t j = i + 1; j < pictures.size(); ++j) {
        if (pictures[i] == pictures[j]) {
          std::fprintf(stderr, "gallery: button modes %zu and %zu look the same\n", i, j);
          ++failures;
        }
      }
    }
  }

  // Places the parts by coordinates, without a layout, so they can overlap and run past the edges.
  void parts() {
    auto* bg = new AppGradientBackground(nullptr);
    bg->resize(kWindow.width(), 420);
    auto* bubble = new AccentBubble(260, withOpacity(BrandPalette::primary(), 0.13), 120, bg);
    // Puts the bubble's centre at x = 390 - 60 = 330 and y = 40 whatever its size, so its outer
    // part is cut off at the top and right.
    bubble->move(kWindow.width() - bubble->width() / 2 - 60, -bubble->height() / 2 + 40);
    auto* close = new SheetCloseButton(QStringLiteral("Close"), bg);
    close->move(20, 20);
    auto* handle = new SheetDragHandle(bg);
    handle->move((kWindow.width() - 44) / 2, 30);
    int x = 20;
    for (AppIcon icon : {AppIcon::back, AppIcon::close, AppIcon::info, AppIcon::success, AppIcon::error, AppIcon::copy}) {
      auto* i = new CustomIcon(icon, Qt::white, 24, bg);
      i->move(x, 90);
      // Icons are 24 wide and start 40 apart, at x = 20, 60 and so on up to 220, which leaves gaps
      // of 16.
      x += 40;
    }
    auto* card = new QLabel(QStringLiteral("Pressed card (BouncyTap)"));
    card->setAlignment(Qt::AlignCenter);
    card->setStyleSheet(QStringLiteral("background: #111827; border: 1px solid #1E293B; border-radius: 20px; color: white;"));
    card->setFixedHeight(80);
    auto* tap = new BouncyTap(ui, card, [] {}, 0.97, bg);
    tap->setGeometry(20, 150, 350, 80);
    auto* appear = new SmoothAppear(ui, new QLabel(QStringLiteral("SmoothAppear, halfway")), 0ms, 700ms, bg);
    appear->setGeometry(20, 260, 350, 40);
    bg->show();
    // A press without a release keeps the card held down for the picture. The position is in the
    // card's own coordinates, halfway down its 80 pixels.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 40), QPointF(100, 40), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tap, &press);
    // One step moves both the press and the appearing label, so changing it alters both in the
    // picture.
    clock.advance(200ms);
    save(bg, QStringLiteral("parts"));
    delete bg;
  }

  // `save` as the picture sets of the other files take it.
  auto saver() {
    return [this](QWidget* w, const QString& name) { return save(w, name); };
  }
};

// The picture sets, each runnable alone so that CI can draw them side by side.
using PictureSet = void (*)(Gallery&);
// The names are the command-line arguments and the row order is the drawing order. A new set needs
// only a row here to be both selectable and part of a full run.
const std::pair<const char*, PictureSet> kPictureSets[] = {
    {"kit",
     [](Gallery& g) {
       g.controls();
       g.snackBars();
       g.sheet();
       g.storageNotice();
       g.pageTransitions();
       g.carousel();
       g.typing();
       g.skeletons();
       g.parts();
       g.statusButtons();
     }},
    {"pairing", [](Gallery& g) { renderPairingPictures(g.ui, g.clock, g.saver()); }},
    {"home",
     [](Gallery& g) {
       // This set returns its own failure count, which must be added here or it would not reach
       // the exit code.
       g.failures += renderHomeScreenPictures(g.saver());
       renderHomeAccessAndSettings(g.ui, g.clock, g.saver());
     }},
    {"import_tv", [](Gallery& g) { renderImportAndTvScreens(g.ui, g.clock, g.saver()); }},
    {"support", [](Gallery& g) { renderSupportPictures(g.ui, g.clock, g.saver()); }},
    {"login", [](Gallery& g) { renderLoginPictures(g.ui, g.clock, g.saver()); }},
    {"profile", [](Gallery& g) { renderProfilePictures(g.ui, g.clock, g.saver()); }},
    {"purchase", [](Gallery& g) { renderPurchaseGallery(g.ui, g.clock, g.saver()); }},
    {"tray", [](Gallery& g) { renderTrayPictures(g.saver()); }},
};

}  // namespace

// Usage: gallery [output folder [set...]]; every set when none is named.
int runGallery(int argc, char** argv) {
  // Must come before QApplication, which picks the platform plugin in its constructor. A platform
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Fonts, widgets and style sheets need the application object. Gallery is declared after it and
  // so is destroyed first.
  QApplication app(argc, argv);
  app_fonts::load(app_fonts::defaultDirs());
  Gallery g;
  g.out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
  // Creates parent folders too and accepts an existing one. The result is not checked: if the
  // folder cannot be made, the picture saves fail and are counted.
  QDir().mkpath(g.out);
  theme_style_sheet::apply(app, g.theme);
  // Skips the program name and the folder, so a set can be named only after a folder: "gallery out
  // login tray" gives login and tray. With fewer arguments the list is empty and all sets are
  // drawn.
  const QStringList wanted = QCoreApplication::arguments().mid(2);
  // Checks all names before drawing, so a misspelt one ends the run with code 2 and no pictures
  // instead of a partial result.
  for (const QString& name : wanted) {
    const bool known = std::any_of(std::begin(kPictureSets), std::end(kPictureSets),
                                   [&name](const auto& set) { return name == QLatin1String(set.first); });
    if (!known) {
      std::fprintf(stderr, "gallery: no picture set '%s'\n", qPrintable(name));
      return 2;
    }
  }
  // Follows the table, not the arguments, so the order of the names does not matter and a set
  // named twice is drawn once.
  for (const auto& [name, draw] : kPictureSets) {
    if (wanted.isEmpty() || wanted.contains(QLatin1String(name))) draw(g);
  }
  std::printf("gallery: %d failure(s), pictures in %s\n", g.failures, qPrintable(g.out));
  return g.failures == 0 ? 0 : 1;
}

}  // namespace tovrin

int main(int argc, char** argv) { return tovrin::runGallery(argc, argv); }
