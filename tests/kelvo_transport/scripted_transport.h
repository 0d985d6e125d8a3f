#pragma once

#include "kelvo/transport/attempt_transport.h"

#include <memory>
#include <vector>

namespace tovrin::kelvo::testing {

// An attempt transport the test drives by hand: every started attempt is recorded, and the test
// decides when and how each one answers. Aborted attempts ignore what the test sends them.
class ScriptedTransport final : public AttemptTransport {
 public:
  struct Call {
    AttemptRequest request;
    AttemptListener* listener = nullptr;
    bool aborted = false;
    bool ended = false;
  };

  std::unique_ptr<Attempt> start(const AttemptRequest& request, AttemptListener& listener) override {
    auto call = std::make_shared<Call>();
    call->request = request;
    call->listener = &listener;
    calls.push_back(call);
    return std::make_unique<Handle>(call);
  }

  std::size_t size() const { return calls.size(); }
  Call& operator[](std::size_t i) { return *calls.at(i); }
  QString host(std::size_t i) const { return calls.at(i)->request.url.host(); }

  void head(std::size_t i, int status, Headers headers = {}) {
    if (live(i)) calls[i]->listener->attemptHead(status, headers, QString());
  }
  void data(std::size_t i, const QByteArray& bytes) {
    if (live(i)) calls[i]->listener->attemptData(bytes);
  }
  void finish(std::size_t i) {
    if (!live(i)) return;
    calls[i]->ended = true;
    calls[i]->listener->attemptFinished();
  }
  void answer(std::size_t i, int status, const QByteArray& body = {}, Headers headers = {}) {
    head(i, status, std::move(headers));
    if (!body.isEmpty()) data(i, body);
    finish(i);
  }
  // `written`: the failure came after the request may have reached the server.
  void fail(std::size_t i, TransportFailureKind kind, FailureCause cause = FailureCause::none, bool written = false) {
    if (!live(i)) return;
    calls[i]->ended = true;
    TransportFailure failure(kind, QStringLiteral("scripted failure"), cause);
    if (written) failure.setRequestMayHaveArrived();
    calls[i]->listener->attemptFailed(failure);
  }

  std::vector<std::shared_ptr<Call>> calls;

 private:
  struct Handle final : Attempt {
    explicit Handle(std::shared_ptr<Call> c) : call(std::move(c)) {}
    ~Handle() override { abort(); }
    void abort() override {
      if (!call->ended) call->aborted = true;
    }
    std::shared_ptr<Call> call;
  };

  bool live(std::size_t i) const { return !calls.at(i)->aborted && !calls.at(i)->ended; }
};

}  // namespace tovrin::kelvo::testing
