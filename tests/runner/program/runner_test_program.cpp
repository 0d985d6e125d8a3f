// The program's own start-up road, with the test application library instead of data/app.so.
#include "core/launch.h"
#include "window/first_instance.h"

namespace {

int runWithTestApplication(const tovrin::runner::FirstInstanceStart& start) {
  return tovrin::runner::runFirstInstance(start, QStringLiteral(RUNNER_TEST_APP_DIR));
}

}  // namespace

int main(int argc, char** argv) { return tovrin::runner::runProgram(argc, argv, &runWithTestApplication); }
