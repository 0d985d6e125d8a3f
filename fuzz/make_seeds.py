#!/usr/bin/env python3
"""Writes seed corpora for the fuzz targets that read answers: OUT/<target>/seed-<n>.

    python3 fuzz/make_seeds.py /tmp/fuzz-seeds
    build/fuzz/bin/fuzz_http_answer -max_total_time=600 /tmp/fuzz-corpus/http /tmp/fuzz-seeds/fuzz_http_answer

The first corpus folder collects what the run finds; the seeds only start it. Answers are shaped
like the backend's (field names and kinds of the records the client reads), not copied from it.
"""
import json
import pathlib
import sys

# --- fuzz_http_answer: flag byte, body limit byte, head limit byte, piece count, piece lengths,
# then the server's bytes.


def http_seed(answer: bytes, head: bool = False, limit: int = 255, pieces=(0,), small_head: int = -1) -> bytes:
    flags = (1 if head else 0) | (2 if small_head >= 0 else 0)
    return bytes([flags, limit, max(small_head, 0), len(pieces) - 1]) + bytes(pieces) + answer


def json_answer(status: str, body: dict, extra: str = "") -> bytes:
    text = json.dumps(body, separators=(",", ":")).encode()
    head = (f"HTTP/1.1 {status}\r\nContent-Type: application/json; charset=utf-8\r\n"
            f"Content-Length: {len(text)}\r\n{extra}\r\n").encode()
    return head + text


def chunked(body: bytes, sizes, trailers: bytes = b"") -> bytes:
    out = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
    at = 0
    for i, size in enumerate(sizes):
        piece = body[at:at + size]
        at += size
        ext = b";name=v" if i == 1 else b""
        out += f"{len(piece):x}".encode() + ext + b"\r\n" + piece + b"\r\n"
    return out + b"0\r\n" + trailers + b"\r\n"


HTTP_SEEDS = [
    http_seed(json_answer("200 OK", {"data": {"id": "u1", "status": "active"}}), pieces=(4, 17, 1)),
    http_seed(json_answer("401 Unauthorized", {"error": {"code": "UNAUTHORIZED", "message": "No"}})),
    http_seed(chunked(b'{"data":{"items":[1,2,3]}}', [5, 9, 12], b"X-Trailer: 1\r\n"), pieces=(0, 2, 30)),
    http_seed(b"HTTP/1.1 100 Continue\r\n\r\n" + json_answer("200 OK", {"ok": True}), pieces=(10,)),
    http_seed(b"HTTP/1.1 204 No Content\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n"),
    http_seed(b'HTTP/1.1 304 Not Modified\r\nETag: "abc"\r\n\r\n'),
    http_seed(json_answer("200 OK", {"data": {}}), head=True),
    http_seed(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the close", pieces=(3, 3)),
    http_seed(b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nConnection: close\r\n"
              b"Content-Length: 17\r\n\r\n<html>oops</html>"),
    http_seed(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n\r\n"
              b"3\r\nabc\r\n0\r\n\r\n"),
    http_seed(b"HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/x\r\nContent-Length: 0\r\n\r\n"
              b"HTTP/1.1 200 OK\r\n", limit=0),
    http_seed(json_answer("200 OK", {"data": "x" * 300}), limit=20, pieces=(63, 127)),
    http_seed(chunked(b'{"data":{"token":"abc"}}', [3, 20]), small_head=20, pieces=(7,)),
    http_seed(json_answer("200 OK", {"a": 1}, "X-One: 1\r\nX-Two: 2\r\n"), small_head=2),
]

# --- fuzz_api_records: the decoder's index (the order of kDecoders), then the answer body.

SESSION = {"token": "at-1", "token_type": "Bearer", "session_id": "s-1",
           "token_expires_at": "2030-01-01T00:00:00Z", "refresh_token": "rt-1",
           "refresh_token_expires_at": "2030-02-01T00:00:00Z", "vpn_extension_token": "vt-1"}
SERVER = {"id": "dev-nl-1", "name": "Amsterdam 1", "hostname": "nl1.example.com", "address": "203.0.113.5:443",
          "username": "u", "password": "p", "upstream_protocol": "http2", "dns_servers": ["1.1.1.1", "8.8.8.8"],
          "is_available": True, "availability_message": None, "load_score": 0.18, "load_level": "green",
          "load_cpu_pct": 12.5, "load_ram_pct": "40", "load_network_pct": 3, "server_type": "quillon",
          "routing_default_mode": "vpn", "bypass_rules": "a.example, b.example", "vpn_rules": [],
          "excluded_routes": ["10.0.0.0/8"],
          "connection_profiles": [{"id": "primary", "protocol": "http2", "address": "[2001:db8::1]:443",
                                   "tls_name": "NL1.Example.com"}],
          "country": {"code": "NL", "name": "Netherlands", "city": "Amsterdam", "flag": "\U0001F1F3\U0001F1F1",
                      "display": "Netherlands, Amsterdam"}}
CONFIG = {"latest_version": "1.4.0", "force_update": "yes", "review_version": 1.3, "whats_new_url": " ",
          "telegram_login_enabled": 1, "email_login_enabled": True,
          "files": [{"id": "privacy_policy", "name": "Privacy policy", "url": "https://example.com/p"}, 5],
          "reachability_probes": {"percent": 150, "interval_hours": "0x10"},
          "free_daily_active_time_limit_minutes": "30", "diagnostics": {"upload_enabled": True},
          "android_ru_bypass_packages": {" ru ": ["a", "a", " b ", None, 7], "": ["x"]}}
PLAN = {"id": "year", "name": "Year", "device_limit": 5, "duration_days": 365.0}
HISTORY_ITEM = {"id": "sub-1", "plan_name": "Year", "status": "active", "auto_renew": True, "currency": "EUR",
                "price_minor": "4999", "compare_at_price_minor": 5999.9, "plan_id": "year",
                "has_saved_payment_method": False}

RECORD_SEEDS = [
    {"data": CONFIG},                                                            # 0 config envelope
    CONFIG,                                                                      # 1 mirror config
    {"data": dict(SESSION, account={"id": "a", "status": "active"},
                  device={"id": "d", "uid": "u", "platform": "windows", "active": True})},  # 2
    SESSION,                                                                     # 3 refresh, no envelope
    {"data": {}},                                                                # 4 logout
    {"data": {"id": "a", "status": "active", "display_name": "Ann", "telegram_linked": None,
              "device_count": 2, "device_limit": 5.0}},                          # 5 me
    {"data": {"items": [{"id": "d1", "uid": "u1", "platform": "windows", "is_current": True}, "x"]}},  # 6
    {"data": {"token": "pt", "qr_payload": "tovrin://pair?t=pt", "short_code": "123456",
              "expires_at": "2030-01-01T00:00:00Z"}},                            # 7 pairing create
    {"data": {"status": "approved", "auth_token": " tok ", "refresh_token": "rt"}},  # 8 pairing status
    {"data": {"status": "matched", "pairing_token": "pt", "expires_at": None}},  # 9 pairing match
    dict(SESSION, account={"id": "a", "status": "active"}),                       # 10 social
    {"challenge_id": "c1", "expires_at": "2030-01-01T00:00:00Z", "resend_after_seconds": 60},  # 11
    {"data": dict(SESSION, account={"display_name": "Ann", "display_name_prompt_required": True})},  # 12
    {"data": {"id": "tg1", "status": "pending", "auth_url": "https://t.example/a", "client_token": "ct",
              "error": {"code": "E", "message": "m"}, "telegram": {"name": "Ann", "username": "ann"}}},  # 13
    {"data": dict(SESSION, account={"id": "a"}, device={"id": "d", "uid": "u", "platform": "windows"})},  # 14
    {"data": {"servers": [SERVER, dict(SERVER, id=7, is_available="no", load_level="RED")],
              "mirror_keys": {"default": "a2V5", "empty": ""}}},                 # 15 servers
    {"data": {"server_id": "dev-nl-1", "selection_source": "load", "load_score": "0.2",
              "candidates": [{"server_id": "dev-nl-1", "rank": "1"}, {"server_id": "x", "rank": 2.7}]}},  # 16
    {"accepted": True},                                                          # 17 reachability
    {"data": {"status": "active", "source": "promo", "ends_at": "2030-01-01T00:00:00Z", "plan": PLAN,
              "traffic_quota": {"enabled": "true", "mode": "daily", "daily_limit_minutes": 30,
                                "used_today_seconds": "12", "has_remaining": 1}}},  # 18 access
    {"data": {"applied": True, "promo_code": "X", "extra_days": 7, "subscription":
              {"id": "s", "status": "active", "starts_at": None}}},              # 19 promo redeem
    {"data": {"items": [{"id": "r1", "promo_code": "X", "applied_value": "7.5",
                         "granted": {"starts_at": "2024-01-01", "ends_at": None}}]}},  # 20 redemptions
    {"data": {"items": [{"id": "m", "name": "Month", "duration_days": "30", "currency": "EUR",
                         "price_minor": 499, "discount_percent": 10.5}],
              "advantages": [{"id": "speed", "title": "Fast", "background_color": None}]}},  # 21 plans
    {"data": {"current_subscription": HISTORY_ITEM, "last_subscription": None,
              "subscriptions": [{"payment_id": "p1", "subscription_id": "sub-1", "billing_reason": "renewal",
                                 "status": "paid", "currency": "EUR", "amount_minor": 4999}]}},  # 22 history
    {"data": {"payment_id": "p1", "checkout_token": "ck", "checkout_url": "https://pay.example/x",
              "provider": "card", "is_test": False, "expires_at": "2030-01-01T00:00:00Z"}},  # 23 checkout
    {"data": {"status": "succeeded", "checkout_url": None, "is_test": True}},   # 24 checkout status
    {"data": {"method": "checkout", "payment_id": "p2", "checkout_token": "ck", "checkout_url": "https://p.x",
              "subscription_checkout_external_browser_enabled": True}},         # 25 reactivate
    {"data": {"code": "ANN7", "link": "https://example.com/r/ANN7", "plan": {"name": "Week",
              "reward_days_referrer": 7, "reward_days_referred": 7}, "redemptions_count": 2,
              "total_days_earned": 14.0}},                                       # 26 referral
    {"data": {"applied": False, "reward_days": None, "referrer_name": "Ann"}},  # 27 referral apply
    {"data": {"status": "matched", "code": "ANN7"}},                             # 28 referral match
    {"data": {"report_id": "r-1"}},                                              # 29 diagnostics
    {"error": {"code": "SUBSCRIPTION_REQUIRED", "message": "Buy", "meta": {"plans": [1, {"a": None}]}}},  # 30
]


def main() -> None:
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz-seeds")
    seeds = {
        "fuzz_http_answer": HTTP_SEEDS,
        "fuzz_api_records": [bytes([i]) + json.dumps(body, ensure_ascii=False).encode()
                             for i, body in enumerate(RECORD_SEEDS)],
        # Spliced in as "config" of a signed payload, or signed as the whole payload.
        "fuzz_mirror_envelope": [json.dumps(CONFIG).encode(),
                                 json.dumps({"schema": 1, "version": 2, "expires_at": "2100-01-01T00:00:00Z",
                                             "api": ["https://m.example.com/api/v1"], "config": CONFIG,
                                             "servers": [SERVER]}).encode()],
    }
    for target, items in seeds.items():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        for n, item in enumerate(items):
            (folder / f"seed-{n:02d}").write_bytes(item)


if __name__ == "__main__":
    main()
