// The program's own start-up road, with the test application library instead of data/app.so.
#include "core/program.h"

int main(int argc, char** argv) {
  return runner::runProgram(argc, argv, runner::ProgramSetup{QStringLiteral(RUNNER_TEST_APP_DIR)});
}
