/*
 * Runs one API request from its options to a decoded answer. fetch lays the request over the
 * defaults, awaits every stage's onRequest, then lets the adapter send it and decodeBody turn the
 * raw bytes into JSON, text or nothing. Status and object checks follow the decoding. Each
 * TransportFailure raised from the adapter call onwards is collected in one place, shown to the
 * stages and thrown again, so a request ends in either onError or onResponse calls, not both.
 */
#include "kelvo/transport/http_pipeline.h"

#include "common/json/json.h"

namespace tovrin::kelvo {

bool HttpPipeline::isJsonMediaType(QByteArrayView contentType) {
  // Parameters are cut off first: "Application/JSON; charset=utf-8" becomes "application/json". A
  // missing Content-Type arrives here as empty text and is not JSON.
  const qsizetype end = contentType.indexOf(';');
  const QByteArray type = (end < 0 ? contentType : contentType.first(end)).trimmed().toByteArray().toLower();
  return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

void Interceptor::onResponse(const RequestOptions&, ApiResponse&) {}
void Interceptor::onError(const RequestOptions&, TransportFailure&) {}

DecodedBody HttpPipeline::decodeBody(const Headers& headers, const QByteArray& body) {
  if (body.isEmpty()) return NoBody{};
  if (isJsonMediaType(headers.value("Content-Type").value_or(QByteArray()))) {
    switch (json::checkShape(std::string_view(body.constData(), std::size_t(body.size())), kAnswerShape)) {
      case json::Shape::within:
        break;
      case json::Shape::tooDeep:
        throw TransportFailure(TransportFailureKind::unknown, QStringLiteral("The API answer is nested too deeply"),
                               FailureCause::shape);
      case json::Shape::tooManyValues:
        throw TransportFailure(TransportFailureKind::unknown, QStringLiteral("The API answer holds too many values"),
                               FailureCause::shape);
    }
    try {
      return nlohmann::ordered_json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::exception&) {
      // The parser's own message is dropped because it can quote parts of the body.
      throw TransportFailure(TransportFailureKind::unknown, std::nullopt, FailureCause::format);
    }
  }
  return QString::fromUtf8(body);
}

ScopedTask<ApiResponse> HttpPipeline::fetch(RequestOptions request, CancellationToken cancel) {
  // baseUrl, maxRedirects and both time-outs stay as the defaults have them; values for these in
  // the request are ignored.
  RequestOptions options = defaults_;
  options.method = request.method.toUpper();
  options.path = std::move(request.path);
  options.query = std::move(request.query);
  for (const auto& [name, value] : request.headers.entries()) options.headers.set(name, value);
  options.body = std::move(request.body);
  options.data = std::move(request.data);
  options.extra = std::move(request.extra);
  options.expectsObject = request.expectsObject;
  if (request.validateStatus) options.validateStatus = std::move(request.validateStatus);

  // The request keeps the stages it started with, whatever the pipeline is given meanwhile.
  const auto interceptors = interceptors_;
  const auto adapter = adapter_;
  // Awaited one after another, since a later stage may read what an earlier one wrote into
  // options. This runs before the try, so an exception here skips onError.
  for (const auto& interceptor : interceptors) co_await interceptor->onRequest(options);

  std::optional<TransportFailure> failure;
  ApiResponse response;
  try {
    HttpResponse raw = co_await adapter->fetch(options, cancel);
    response.statusCode = raw.statusCode;
    response.headers = std::move(raw.headers);
    response.data = decodeBody(response.headers, raw.body);
    // Checked after decoding so that the failure can carry the decoded body. An answer with status
    // 500 and broken JSON therefore fails with the cause format, not as badResponse.
    if (!options.acceptsStatus(response.statusCode)) {
      TransportFailure bad(TransportFailureKind::badResponse,
                           QStringLiteral("The API answered with status %1").arg(response.statusCode));
      bad.setResponse(std::move(response));
      throw bad;
    }
    const auto* json = std::get_if<nlohmann::ordered_json>(&response.data);
    if (options.expectsObject && !std::holds_alternative<NoBody>(response.data) && !(json && json->is_object())) {
      throw TransportFailure(TransportFailureKind::unknown, std::nullopt, FailureCause::format);
    }
  } catch (const TransportFailure& caught) {
    failure = caught;
  }

  if (failure) {
    for (const auto& interceptor : interceptors) interceptor->onError(options, *failure);
    throw *failure;
  }
  for (const auto& interceptor : interceptors) interceptor->onResponse(options, response);
  co_return response;
}

}  // namespace tovrin::kelvo
