#pragma once

#include <QStringList>

#include <memory>

class QSemaphore;

namespace tovrin {

// The faces the client draws with, loaded from files at start (never fetched at run time):
// Roboto, the Material icon font, Space Grotesk and Roboto Mono. The build copies them
// into data/fonts beside the program (app/CMakeLists.txt).
namespace app_fonts {

// The folder the program's fonts are in: data/fonts beside the program.
QStringList defaultDirs();

// Loads every .ttf and .otf file of the folders into the application's font database and
// registers the family names the theme uses ("SpaceGrotesk", the monospaced fallbacks).
// Returns the families that were loaded.
QStringList load(const QStringList& dirs);

// The same load on a pooled thread, so that start-up goes on meanwhile (the font database is
// thread-safe). Nothing may measure or draw text before wait() returned: a face looked up earlier
// would stay cached on the GUI thread as its fallback.
class BackgroundLoad {
 public:
  explicit BackgroundLoad(const QStringList& dirs);
  ~BackgroundLoad();
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;

  // Blocks until the faces are in; at once after the first call.
  void wait();

 private:
  std::shared_ptr<QSemaphore> done_;
  bool waited_ = false;
};

// The monospaced families, in order of preference.
QStringList monospaceFamilies();

}  // namespace app_fonts

}  // namespace tovrin
