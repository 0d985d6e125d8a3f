#pragma once

// The client's own API operations over a local development backend, built as the program builds
// them but without device headers, and what the tests of the backend do with them.

#include "common/diagnostics/diagnostic_event_sink.h"
#include "data/remote/mobile_api_client.h"
#include "data/remote/mobile_api_exception.h"

#include "support/local_backend.h"
#include "support/wait_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin::devtest {

inline QCoro::Task<kelvo::DeviceHeaderValues> noDeviceHeaders() { co_return kelvo::DeviceHeaderValues{}; }

inline kelvo::DeviceBlock deviceBlock(const QString& uid) {
  kelvo::DeviceBlock block;
  block.uid = uid;
  return block;
}

// The refusal a call ends in; a failure of the test when the backend accepts it.
template <class T>
MobileApiException apiFailure(QCoro::Task<T> task) {
  try {
    testsupport::waitTask(std::move(task));
  } catch (const MobileApiException& e) {
    return e;
  }
  ADD_FAILURE() << "the backend accepted what it should refuse";
  return MobileApiException(QString(), QString());
}

// One client of `backend`; `sinks` outlives the client that reports into it.
struct DevApi {
  explicit DevApi(testing::LocalBackend& backend) {
    kelvo::KelvoClientEnvironment environment;
    environment.deviceHeaders = noDeviceHeaders;
    environment.diagnostics = sinks;
    client = std::make_shared<kelvo::KelvoClient>(backend.baseUrl(), backend.makePool(), [] { return false; },
                                                  environment);
    api = std::make_unique<MobileApiClient>(client);
  }

  std::shared_ptr<DiagnosticSinkSlot> sinks = std::make_shared<DiagnosticSinkSlot>();
  std::shared_ptr<kelvo::KelvoClient> client;
  std::unique_ptr<MobileApiClient> api;
};

}  // namespace tovrin::devtest
