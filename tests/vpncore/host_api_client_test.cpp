/*
 * Checks the client side of the host API against a fake plug-in host, covering both the arguments
 * it sends and how it reads the answers. The host acts on its own state unless a test scripts an
 * operation to refuse, stay silent or return given bytes; the script has to be in place before the
 * call. Refusals, missing answers and forbidden nulls surface as PlatformException, readable
 * replies of the wrong shape as HostApiTypeError, and unreadable bytes as CodecError. One test
 * follows a failure further, into the errors that the screens show.
 */
#include "common/errors/error_utils.h"
#include "corvel/domain/host_api_codec.h"
#include "corvel/domain/i_vpn_manager.h"
#include "corvel/models/platform_exception.h"
#include "support/fake_plugin_host.h"
#include "support/wait_task.h"

#include <engine/standard_codec.h>

#include <gtest/gtest.h>

namespace tovrin::corvel {
namespace {

namespace op = ::tovrin::corvel::contract::op;
using engine::EncodableList;
using engine::EncodableValue;
using tovrin::testsupport::FakePluginHost;
using tovrin::testsupport::waitTask;

// Builds a raw answer with the codec the client reads with. The list length tells the kinds apart:
// one element is a result, three are an error's code, message and details.
QByteArray replyBytes(EncodableList reply) { return HostApiCodec::instance().encodeMessage(EncodableValue(reply)); }

// Runs the task and returns a copy of its platform error, so the caller can check code, message
// and details separately. Exceptions of other types pass through and fail the test.
PlatformException platformFailure(QCoro::Task<void> task) {
  try {
    waitTask(std::move(task));
  } catch (const PlatformException& e) {
    return e;
  }
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and a placeholder error returned; the caller's own checks still run.
  ADD_FAILURE() << "the call did not fail with a platform error";
  return PlatformException(QString());
}

// Drops the state so that the query fits platformFailure, which takes a task without a result. The
// client is held by reference and must outlive the task.
QCoro::Task<void> readState(IVpnManager& client) { co_await client.getCurrentState(); }

class HostApiClientTest : public ::testing::Test {
 protected:
  // Declared before the client, which is built from its messenger and is therefore destroyed
  // first.
  FakePluginHost host;
  IVpnManager client{host.appMessenger()};
};

TEST_F(HostApiClientTest, StartSendsFourArgumentsWithAbsentPerAppLast) {
  waitTask(client.start("local:7", "Alpha", "loglevel = \"debug\"\n", std::nullopt));

  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, op::kStart);
  const auto* args = calls[0].arguments.getIf<EncodableList>();
  ASSERT_NE(args, nullptr);
  ASSERT_EQ(args->size(), 4u);
  EXPECT_EQ((*args)[0], EncodableValue(QStringLiteral("local:7")));
  EXPECT_EQ((*args)[1], EncodableValue(QStringLiteral("Alpha")));
  EXPECT_EQ((*args)[2], EncodableValue(QStringLiteral("loglevel = \"debug\"\n")));
  // An absent per-app setting still takes its place as a null, so the host can count on four
  // positions.
  EXPECT_TRUE((*args)[3].isNull());
  EXPECT_EQ(host.state(), FakePluginHost::State::connecting);
}

TEST_F(HostApiClientTest, StartCarriesThePerAppMessageAsItsOwnType) {
  const AndroidPerAppSplitConfig perApp{AndroidPerAppMode::allowSelectedRivu, {QStringLiteral("a.b")}, {}};
  waitTask(client.start("k", "n", "c", perApp));

  // Kept in a local because args and custom point into it. Reading with at(0) throws if no call
  // was recorded, where operator[] would be undefined.
  const auto calls = host.calls();
  const auto* args = calls.at(0).arguments.getIf<EncodableList>();
  ASSERT_NE(args, nullptr);
  const auto* custom = (*args)[3].getIf<engine::CustomEncodableValue>();
  ASSERT_NE(custom, nullptr);
  ASSERT_NE(custom->get<AndroidPerAppSplitConfig>(), nullptr);
  // Compares by value after unpacking, so mode and both package lists must survive the trip
  // through the codec.
  EXPECT_EQ(*custom->get<AndroidPerAppSplitConfig>(), perApp);
}

TEST_F(HostApiClientTest, DeleteSendsThreeNullsAndSucceeds) {
  waitTask(client.updateConfiguration(std::nullopt, std::nullopt, std::nullopt));

  const auto calls = host.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, op::kUpdateConfiguration);
  // Absent values are sent as explicit nulls in a list of three, which is how the host tells a
  // deletion from an update.
  EXPECT_EQ(calls[0].arguments, EncodableValue(EncodableList{{}, {}, {}}));
}

TEST_F(HostApiClientTest, StopAndQueriesSendNoMessage) {
  waitTask(client.stop());
  EXPECT_EQ(waitTask(client.getCurrentState()), VpnManagerState::disconnected);
  const VpnConnectionSnapshot snapshot = waitTask(client.getCurrentConnection());
  // An idle host yields a snapshot equal to a default-built one.
  EXPECT_EQ(snapshot, VpnConnectionSnapshot{});

  // A call without parameters sends null as its whole message, not an empty list.
  for (const auto& call : host.calls()) EXPECT_TRUE(call.arguments.isNull()) << call.operation;
}

TEST_F(HostApiClientTest, SnapshotWhileConnectingCarriesKeyAndNameOnly) {
  waitTask(client.start("managed:r1", "Beta", "c", std::nullopt));
  const VpnConnectionSnapshot snapshot = waitTask(client.getCurrentConnection());
  EXPECT_EQ(snapshot.state, VpnManagerState::connecting);
  EXPECT_EQ(snapshot.connectionKey, QStringLiteral("managed:r1"));
  EXPECT_EQ(snapshot.serverName, QStringLiteral("Beta"));
  // The two remaining fields must stay unset, not turn into false or an empty text, so that a
  // caller can tell "not reported" from a reported value.
  EXPECT_FALSE(snapshot.permissionPending.has_value());
  EXPECT_FALSE(snapshot.errorCode.has_value());
}

TEST_F(HostApiClientTest, RefusalReachesTheCallerWithCodeAndMessage) {
  host.script(op::kStart, FakePluginHost::Script::refuse(QStringLiteral("vpn_conflict"),
                                                              QStringLiteral("Disconnect another active VPN configuration first.")));
  const PlatformException e = platformFailure(client.start("k", "n", "c", std::nullopt));
  EXPECT_EQ(e.code(), "vpn_conflict");
  EXPECT_EQ(e.message(), QStringLiteral("Disconnect another active VPN configuration first."));
  // A refusal without details gives a null pointer, so callers have to check before they
  // dereference.
  EXPECT_EQ(e.details(), nullptr);
}

TEST_F(HostApiClientTest, StartWhileActiveIsRefused) {
  waitTask(client.start("k", "n", "c", std::nullopt));
  // Nothing is scripted here: the first start left the fake host connecting, and it refuses the
  // second by its own state.
  const PlatformException e = platformFailure(client.start("k", "n", "c", std::nullopt));
  EXPECT_EQ(e.code(), "vpn_already_active");
  EXPECT_EQ(e.message(), QStringLiteral("VPN is already active. Disconnect it first."));
}

TEST_F(HostApiClientTest, NoReplyIsAChannelErrorNamingTheFullChannel) {
  host.script(op::kGetCurrentState, FakePluginHost::Script::silent());
  // A missing answer must not leave the caller waiting; it becomes an error that names the
  // channel.
  const PlatformException e = platformFailure(readState(client));
  EXPECT_EQ(e.code(), "channel-error");
  EXPECT_EQ(e.message(), QStringLiteral("Unable to establish connection on channel: "
                                        "\"dev.tovrin.hostapi.corvel.IVpnManager.getCurrentState\"."));
}

TEST_F(HostApiClientTest, SuffixedChannelNobodyHandlesIsAChannelError) {
  // The suffix goes to the very end of the channel name, after the operation, giving
  // "stop.second". The host handles the plain names, so this call reaches no handler and the list
  // of calls stays empty.
  IVpnManager suffixed(host.appMessenger(), QStringLiteral(".second"));
  const PlatformException e = platformFailure(suffixed.stop());
  EXPECT_EQ(e.code(), "channel-error");
  EXPECT_EQ(e.message(),
            QStringLiteral("Unable to establish connection on channel: \"dev.tovrin.hostapi.corvel.IVpnManager.stop.second\"."));
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(HostApiClientTest, NullResultFailsOnlyWhereAResultIsRequired) {
  // Both operations get the same answer, a one-element list holding null. The state query has to
  // return a value, so it fails with null-error; stop returns nothing, so for it the same bytes
  // mean success.
  host.script(op::kGetCurrentState, FakePluginHost::Script::raw(replyBytes({EncodableValue()})));
  host.script(op::kStop, FakePluginHost::Script::raw(replyBytes({EncodableValue()})));

  const PlatformException e = platformFailure(readState(client));
  EXPECT_EQ(e.code(), "null-error");
  EXPECT_EQ(e.message(), QStringLiteral("Host platform returned null value for non-null return value."));
  waitTask(client.stop());
}

TEST_F(HostApiClientTest, ErrorReplyKeepsItsDetails) {
  const PlatformErrorResponse response{PlatformErrorCode::unknown,
                                       std::vector{PlatformFieldError{PlatformFieldErrorCode::alreadyExists,
                                                                      PlatformFieldName::serverName}}};
  // The middle element is a null message, which must come out as an absent text, while the typed
  // response in third place must come through equal to what was sent.
  host.script(op::kStart, FakePluginHost::Script::raw(replyBytes({EncodableValue(QStringLiteral("field_error")), EncodableValue(),
                                                   toEncodable(response)})));
  const PlatformException e = platformFailure(client.start("k", "n", "c", std::nullopt));
  EXPECT_EQ(e.code(), "field_error");
  EXPECT_FALSE(e.message().has_value());
  ASSERT_NE(e.details(), nullptr);
  const auto* custom = e.details()->getIf<engine::CustomEncodableValue>();
  ASSERT_NE(custom, nullptr);
  ASSERT_NE(custom->get<PlatformErrorResponse>(), nullptr);
  EXPECT_EQ(*custom->get<PlatformErrorResponse>(), response);
}

// The plug-in's field errors reach the screens bound to their fields; anything else is a plain error.
TEST_F(HostApiClientTest, FieldErrorsOfTheReplyBecomeFieldBoundPresentationErrors) {
  using Fields = std::optional<std::vector<PresentationField>>;
  const PlatformFieldError duplicateName{PlatformFieldErrorCode::alreadyExists, PlatformFieldName::serverName};
  const PlatformFieldError wrongAddress{PlatformFieldErrorCode::fieldWrongValue, PlatformFieldName::ipAddress};
  struct Case {
    const char* name;
    EncodableValue details;
    Fields expected;
  };
  const Case cases[] = {
      {"two field errors", toEncodable(PlatformErrorResponse{PlatformErrorCode::unknown, std::vector{duplicateName, wrongAddress}}),
       std::vector<PresentationField>{{static_cast<int>(duplicateName.code), static_cast<int>(duplicateName.field)},
                                      {static_cast<int>(wrongAddress.code), static_cast<int>(wrongAddress.field)}}},
      {"an empty list", toEncodable(PlatformErrorResponse{std::nullopt, std::vector<PlatformFieldError>{}}),
       std::vector<PresentationField>{}},
      {"a reply without a list", toEncodable(PlatformErrorResponse{PlatformErrorCode::unknown, std::nullopt}), std::nullopt},
      {"details of another kind", EncodableValue(QStringLiteral("detail")), std::nullopt},
      {"no details", EncodableValue(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.script(op::kStart, FakePluginHost::Script::raw(replyBytes({EncodableValue(QStringLiteral("field_error")),
                                                                    EncodableValue(), c.details})));
    // The error is kept as an exception_ptr because the conversion takes one; it also preserves
    // the thrown type, which the conversion needs to find the details.
    std::exception_ptr error;
    try {
      waitTask(client.start("k", "n", "c", std::nullopt));
    } catch (const PlatformException&) {
      error = std::current_exception();
    }
    // Stays null if the start went through, so this stops the test before the conversion is handed
    // an empty pointer.
    ASSERT_TRUE(error);
    const auto presented = ErrorUtils::toPresentationError(error);
    // The result type decides the case, so it is tested by a cast. The raw pointer is valid as
    // long as presented is.
    const auto* fieldError = dynamic_cast<const PresentationFieldError*>(presented.get());
    if (c.expected) {
      ASSERT_NE(fieldError, nullptr) << presented->toString().toStdString();
      EXPECT_EQ(fieldError->fields(), *c.expected);
    } else {
      EXPECT_NE(dynamic_cast<const PresentationBaseError*>(presented.get()), nullptr);
    }
  }
}

TEST_F(HostApiClientTest, MalformedRepliesFailWithoutAPlatformError) {
  // Unreadable bytes: a list that announces two elements and ends.
  host.script(op::kGetCurrentState, FakePluginHost::Script::raw(QByteArray("\x0c\x02\x04", 3)));
  // Decoding itself fails here, before the shape of the reply can be looked at, hence a different
  // exception type than below.
  EXPECT_THROW(waitTask(client.getCurrentState()), engine::CodecError);

  // Readable but of the wrong shape.
  const std::vector<std::pair<const char*, QByteArray>> wrongShapes = {
      {"result of another type", replyBytes({EncodableValue(QStringLiteral("connected"))})},
      {"error code not a text", replyBytes({EncodableValue(std::int64_t{1}), EncodableValue(QStringLiteral("m")), {}})},
      {"error message not a text", replyBytes({EncodableValue(QStringLiteral("c")), EncodableValue(true), {}})},
      {"not a list", HostApiCodec::instance().encodeMessage(EncodableValue(QStringLiteral("ok")))},
  };
  // Each reply decodes but breaks one rule: a state must be an integer, the code and message of an
  // error must be texts, and the outermost value must be a list. None may pass for a
  // PlatformException, since the host did not report these failures.
  for (const auto& [what, bytes] : wrongShapes) {
    host.script(op::kGetCurrentState, FakePluginHost::Script::raw(bytes));
    EXPECT_THROW(waitTask(client.getCurrentState()), HostApiTypeError) << what;
  }
}

TEST_F(HostApiClientTest, StateWrittenByThePluginAs32BitIndexIsRead) {
  // The fake host writes enum indexes in the 32-bit form, as the plug-in does.
  waitTask(client.start("k", "n", "c", std::nullopt));
  // Starting first makes the expected state connecting, whose index is 1. A reader that missed the
  // 32-bit form and fell back to index 0 would report disconnected and be caught.
  EXPECT_EQ(waitTask(client.getCurrentState()), VpnManagerState::connecting);
}

}  // namespace
}  // namespace tovrin::corvel
