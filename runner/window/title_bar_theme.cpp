/*
 * Carries the desktop's colour scheme to the window's theme hint on X11. The constructor
 * subscribes to setting changes on the session bus and sends one asynchronous read; the reply and
 * each later change are unwrapped to a number, turned into a light-theme value and passed to
 * updateTheme, which writes the window property. A value that cannot be read travels through as an
 * empty optional and leaves the property untouched.
 */
#include "window/title_bar_theme.h"

#include "core/window_rules.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

namespace tovrin::runner {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceGroup = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr std::uint32_t kPreferDark = 1;

// Strips however many variant layers there are, so the read reply and the change signal share one
// path. A value that does not convert to a number gives nothing.
std::optional<std::uint32_t> colorSchemeFrom(QVariant value) {
  // "Read" answers a variant inside a variant.
  while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  return ok ? std::optional<std::uint32_t>(scheme) : std::nullopt;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  // The 0 lets the server create a missing atom, so a valid reply always names one.
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  // xcb allocates the reply with malloc and leaves it to the caller to free.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// The theme variant hint window managers read to style a window's title bar.
void setThemeVariant(QWidget& window, bool dark) {
  // Null when Qt runs on another platform such as Wayland, where there is no X property to set.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t property = internAtom(connection, "_GTK_THEME_VARIANT");
  const xcb_atom_t type = internAtom(connection, "UTF8_STRING");
  if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return;
  const char* variant = dark ? "dark" : "light";
  // Format 8 makes the length a count of bytes, 4 for "dark" and 5 for "light", without the
  // terminating zero.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), property, type,
                      8, static_cast<std::uint32_t>(std::strlen(variant)), variant);
  // xcb only queues the request; unflushed, it could wait until something else is sent.
  xcb_flush(connection);
}

}  // namespace

std::optional<std::uint32_t> useLightThemeFromColorScheme(std::optional<std::uint32_t> colorScheme) {
  if (!colorScheme) return std::nullopt;
  // Scheme 1 gives 0, which darkTitleBar turns into true; 0 and 2 both give 1, hence a light bar.
  return *colorScheme == kPreferDark ? 0u : 1u;
}

TitleBarTheme::TitleBarTheme(QWidget* window) : QObject(window), window_(window) {
  // Without a running session bus there is no preference to read; never start a bus for it.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribed before the read is sent, so a change made in between is not missed.
  bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
              QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                     QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
  read << QString::fromLatin1(kAppearanceGroup) << QString::fromLatin1(kColorSchemeKey);
  // Parented to this object, so destroying it drops a pending read along with its callback.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    // A failed read leaves the title bar as it is.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    updateTheme(useLightThemeFromColorScheme(colorSchemeFrom(reply.arguments().first())));
  });
}

void TitleBarTheme::updateTheme(std::optional<std::uint32_t> useLightTheme) {
  const auto dark = darkTitleBar(useLightTheme);
  // The QPointer turns null once the window is destroyed.
  if (!dark || !window_) return;
  setThemeVariant(*window_, *dark);
}

void TitleBarTheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // The portal sends this signal for other settings too.
  if (group != QLatin1String(kAppearanceGroup) || key != QLatin1String(kColorSchemeKey)) return;
  updateTheme(useLightThemeFromColorScheme(colorSchemeFrom(QVariant::fromValue(value))));
}

}  // namespace tovrin::runner
