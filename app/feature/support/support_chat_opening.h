#pragma once

#include <QUrl>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include <functional>

namespace tovrin {

// What became of one opening of the support chat.
struct SupportChatOpening {
  // The chat's address, when it is one this client would open; empty otherwise.
  QUrl link;
  // Whether the system's handler took it.
  bool opened = false;
};

#ifndef Q_MOC_RUN
// Opens the support chat and tells how it went; a link that could not be built fails.
using OpenSupportChat = std::function<QCoro::Task<SupportChatOpening>()>;
#endif

}  // namespace tovrin
