// The only file that talks to libcurl.
#include "github/http_client.hpp"

#include "i18n/failure_contexts.hpp"
#include "platform/environment.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <cctype>
#include <mutex>

namespace embedded {
extern const unsigned char ca_bundle[];
extern const std::size_t ca_bundle_size;
} // namespace embedded

namespace github {

namespace {

constexpr int k_max_redirects = 10;
// A streamed body is buffered up to this much before the transfer is paused, so a slow
// reader never makes the client hold more than about this in memory.
constexpr std::size_t k_pause_threshold = 256 * 1024;
// The most read_whole_body() sets aside up front for the length a server announces.
constexpr std::uint64_t k_reserve_at_most = 16 * 1024 * 1024;
// No deadline grows past this, however long the body allowed: it keeps the arithmetic of
// time points far from overflowing.
constexpr std::chrono::seconds k_longest_deadline = std::chrono::hours(24 * 7);

using Clock = std::chrono::steady_clock;

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::string seconds_text(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

bool is_https(std::string_view url) { return lower(url.substr(0, 6)) == "https:"; }

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::optional<std::string> HttpResponseHead::header(std::string_view name) const
{
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted) return value;
    return std::nullopt;
}

std::string_view standard_reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

std::optional<std::string> proxy_for(std::string_view url, const EnvironmentLookup& environment)
{
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto value = environment ? environment(name) : platform::environment_variable(name);
        if (value && trim(*value).empty()) return std::nullopt;
        return value;
    };
    const auto either = [&](const char* lower_name, const char* upper_name) {
        auto value = lookup(lower_name);
        return value ? value : lookup(upper_name);
    };
    const std::string scheme = lower(url.substr(0, url.find("://")));
    std::optional<std::string> proxy;
    if (scheme == "https") proxy = either("https_proxy", "HTTPS_PROXY");
    else if (scheme == "http") proxy = either("http_proxy", "HTTP_PROXY");
    if (!proxy) proxy = either("all_proxy", "ALL_PROXY");
    return proxy;
}

std::optional<std::string> choose_proxy(std::string_view url, const EnvironmentLookup& environment,
                                        const SystemProxyLookup& system_proxy)
{
    const auto lookup = environment ? environment : EnvironmentLookup(platform::environment_variable);
    // NO_PROXY names no proxy, only hosts to reach directly: alone it leaves the choice to
    // the system, and the transfer still applies it to whichever proxy is chosen.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        if (const auto value = lookup(name); value && !trim(*value).empty()) return proxy_for(url, lookup);
    if (!system_proxy) return std::nullopt;
    return system_proxy(url);
}

// One easy handle driven through a multi handle, so that the caller can pull the body
// piece by piece with its own time limits.
struct HttpClient::Transfer {
    HttpSettings settings;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // The current hop.
    std::string url;
    bool attached = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool head_complete = false;
    bool paused = false;
    // Off while read_whole_body() takes everything as it comes: a paused transfer has no
    // socket to wait on, so every pause there would cost a whole poll interval.
    bool pause_when_full = true;
    // While get() waits for the head: body bytes that come with it stay with libcurl until
    // a read asks for them, rather than being gathered here only to be handed on.
    bool hold_body = true;
    // While a body is read in parts: takes each part as it comes, instead of `pending`.
    const std::function<void(std::string_view part)>* on_part = nullptr;
    std::exception_ptr thrown; // by the body callback, to be thrown outside libcurl
    HttpResponseHead head;
    std::string pending;          // body bytes received...
    std::size_t pending_read = 0; // ...of which the first this many were already read

    // The limits of the current request, from get().
    std::optional<std::uint64_t> max_body;
    std::uint64_t body_taken = 0; // never more than max_body
    bool too_long = false;        // the body ran past max_body and was cut off
    std::chrono::milliseconds transfer_limit{0};
    Clock::time_point transfer_started;
    Clock::time_point transfer_deadline;

    ~Transfer()
    {
        detach();
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        curl_slist_free_all(header_list);
    }

    void detach()
    {
        if (attached) curl_multi_remove_handle(multi, easy);
        attached = false;
    }

    static std::size_t on_header(char* data, std::size_t, std::size_t size, void* user)
    {
        auto* self = static_cast<Transfer*>(user);
        const std::string_view line(data, size);
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim (1xx) response's head is forgotten.
            self->head = HttpResponseHead{};
            const auto first_space = line.find(' ');
            if (first_space != std::string_view::npos) {
                const std::string_view rest = line.substr(first_space + 1);
                self->head.status = std::atoi(std::string(rest.substr(0, 3)).c_str());
                if (rest.size() > 4) self->head.reason = std::string(trim(rest.substr(4)));
            }
        } else if (trim(line).empty()) {
            if (self->head.status >= 200) self->head_complete = true;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            self->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                            std::string(trim(line.substr(colon + 1))));
        }
        return size;
    }

    static std::size_t on_body(char* data, std::size_t, std::size_t size, void* user)
    {
        auto* self = static_cast<Transfer*>(user);
        // Body bytes mean the head is complete even for a server that sent no blank line.
        self->head_complete = true;
        if (self->hold_body) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // A failure ends the transfer, though libcurl may still hand over what it held
        // (resuming a paused transfer does, and the error of that call is not the transfer's).
        if (self->thrown) return 0;
        if (self->pause_when_full && self->unread() >= k_pause_threshold) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Counted here rather than left to CURLOPT_MAXFILESIZE, which in libcurl 7.88 only
        // judges an announced length: a body without one must be cut off too.
        if (self->max_body && size > *self->max_body - self->body_taken) {
            self->too_long = true;
            return 0;
        }
        self->body_taken += size;
        if (self->pending_read == self->pending.size()) {
            self->pending.clear();
            self->pending_read = 0;
        }
        // Nothing may unwind through libcurl: a failure here ends the transfer, and is
        // thrown again once libcurl has returned.
        try {
            if (self->on_part != nullptr) (*self->on_part)(std::string_view(data, size));
            else self->pending.append(data, size);
        } catch (...) {
            self->thrown = std::current_exception();
            return 0;
        }
        return size;
    }

    [[nodiscard]] std::size_t unread() const { return pending.size() - pending_read; }

    // Hands over everything received and not yet read.
    void take_unread(std::string& into)
    {
        if (into.empty() && pending_read == 0) into.swap(pending);
        else into.append(pending, pending_read);
        pending.clear();
        pending_read = 0;
    }

    std::string curl_error(CURLcode code) const
    {
        std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        return text + " (" + url + ")";
    }

    [[nodiscard]] std::string too_long_text(std::uint64_t limit) const
    {
        return i18n::context(i18n::Context::response_too_long, std::to_string(limit), url);
    }

    // What ended the transfer, naming the limit where one did.
    [[nodiscard]] std::string failure(CURLcode code) const
    {
        if (too_long) return too_long_text(*max_body);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // libcurl gives both its deadline and its rate check this one code. The rate
            // check needs a whole window; libcurl's clock is not quite ours, hence the slack.
            const HttpLimits& limits = settings.limits;
            const auto now = Clock::now();
            const bool slow = limits.low_speed_bytes_per_second > 0 && now - transfer_started >= limits.low_speed_window &&
                              now + std::chrono::milliseconds(100) < transfer_deadline;
            if (slow)
                return i18n::context(i18n::Context::transfer_too_slow, std::to_string(limits.low_speed_bytes_per_second),
                                     seconds_text(limits.low_speed_window), url);
            return i18n::context(i18n::Context::transfer_deadline, seconds_text(transfer_limit), url);
        }
        return curl_error(code);
    }

    core::Result<> start(const std::string& target, std::span<const std::string> extra_headers)
    {
        detach();
        url = target;
        done = false;
        result = CURLE_OK;
        head_complete = false;
        paused = false;
        pause_when_full = true;
        hold_body = true;
        head = HttpResponseHead{};
        pending.clear();
        pending_read = 0;
        body_taken = 0;
        too_long = false;
        error_buffer[0] = '\0';

        // One deadline for every hop: each gets what the ones before it left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer_deadline - Clock::now());
        if (left.count() <= 0)
            return core::fail(i18n::context(i18n::Context::transfer_deadline, seconds_text(transfer_limit), url));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));

        curl_slist_free_all(header_list);
        header_list = nullptr;
        for (const std::string& header : extra_headers) {
            curl_slist* grown = curl_slist_append(header_list, header.c_str());
            if (grown == nullptr) return core::fail("out of memory while preparing the request");
            header_list = grown;
        }

        const std::string proxy = choose_proxy(url, settings.environment, settings.system_proxy).value_or("");
        const auto no_proxy = [&]() -> std::string {
            const auto lookup = settings.environment ? settings.environment
                                                     : EnvironmentLookup(platform::environment_variable);
            if (auto value = lookup("no_proxy")) return *value;
            return lookup("NO_PROXY").value_or("");
        }();

        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
        // An empty proxy turns off curl's own reading of the environment, which would
        // miss the upper-case HTTP_PROXY.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());

        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            return core::fail("could not start the request (" + url + ")");
        attached = true;
        return {};
    }

    // Runs the transfer until `ready()` holds, the transfer ends or `deadline` passes.
    // Returns false on the deadline.
    template <typename Ready>
    bool drive(Ready ready, Clock::time_point deadline)
    {
        for (;;) {
            if (paused && (unread() == 0 || !pause_when_full)) {
                paused = false;
                // Resuming hands over what libcurl held, here and now.
                curl_easy_pause(easy, CURLPAUSE_CONT);
                if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
                // A body cut off there ends the transfer here: libcurl does not end it.
                if (too_long) {
                    detach();
                    done = true;
                    result = CURLE_WRITE_ERROR;
                    return true;
                }
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    done = true;
                    result = message->data.result;
                }
            }
            if (ready() || done) return true;
            const auto now = Clock::now();
            if (now >= deadline || settings.cancel.cancelled()) return false;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // Short waits, so that a cancellation is seen soon.
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait.count(), 100)),
                            nullptr);
        }
    }
};

HttpClient::HttpClient(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

core::Result<HttpClient> HttpClient::create(HttpSettings settings)
{
    global_init();
    auto transfer = std::make_unique<Transfer>();
    transfer->settings = std::move(settings);
    transfer->easy = curl_easy_init();
    transfer->multi = curl_multi_init();
    if (transfer->easy == nullptr || transfer->multi == nullptr)
        return core::fail("libcurl could not create a transfer");

    CURL* easy = transfer->easy;
    Transfer* self = transfer.get();
    const std::string_view ca = transfer->settings.ca_pem;
    curl_blob roots{};
    if (ca.empty()) {
        roots.data = const_cast<unsigned char*>(embedded::ca_bundle);
        roots.len = embedded::ca_bundle_size;
    } else {
        roots.data = const_cast<char*>(ca.data());
        roots.len = ca.size();
    }
    roots.flags = CURL_BLOB_COPY;

    // Settings that must take; the name of one that does not is the failure.
    const char* refused = nullptr;
    const auto set = [&](const char* name, CURLcode code) {
        if (code != CURLE_OK && refused == nullptr) refused = name;
    };
    set("ERRORBUFFER", curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, self->error_buffer));
    set("NOSIGNAL", curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set("PROTOCOLS_STR", curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set("HTTP_VERSION", curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
    set("USERAGENT", curl_easy_setopt(easy, CURLOPT_USERAGENT, self->settings.user_agent.c_str()));
    // Redirects are followed by get(), one hop at a time, so each hop gets the proxy that
    // its own scheme calls for.
    set("FOLLOWLOCATION", curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    set("SUPPRESS_CONNECT_HEADERS", curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set("SSLVERSION", curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
    set("SSL_VERIFYPEER", curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set("SSL_VERIFYHOST", curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    set("CAINFO_BLOB", curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots));
    // Only the roots above: not the system's bundle file...
    set("CAINFO", curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
    set("NETRC", curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
    set("HEADERFUNCTION", curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
    set("HEADERDATA", curl_easy_setopt(easy, CURLOPT_HEADERDATA, self));
    set("WRITEFUNCTION", curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body));
    set("WRITEDATA", curl_easy_setopt(easy, CURLOPT_WRITEDATA, self));
    // libcurl's rate check is what is wanted: fewer bytes a second than the limit for the
    // whole window fails; a transfer paused for a slow reader is not judged.
    const HttpLimits& limits = self->settings.limits;
    if (limits.low_speed_bytes_per_second > 0) {
        set("LOW_SPEED_LIMIT", curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                                                static_cast<long>(limits.low_speed_bytes_per_second)));
        set("LOW_SPEED_TIME", curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                                               static_cast<long>(std::max<std::int64_t>(1, limits.low_speed_window.count()))));
    }
    if (refused != nullptr) return core::fail(std::string("libcurl refused the setting ") + refused);
    // ...nor its folder of certificates, where the TLS library has one (Schannel has not,
    // and refuses the setting).
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return HttpClient(std::move(transfer));
}

core::Result<HttpResponseHead> HttpClient::get(std::string_view url, std::span<const std::string> headers,
                                               std::optional<std::uint64_t> max_body)
{
    Transfer& t = *transfer_;
    const HttpLimits& limits = t.settings.limits;
    const auto now = Clock::now();
    const auto deadline = now + limits.response_head;
    t.max_body = max_body;
    std::chrono::seconds scaled{0};
    if (max_body && limits.transfer_bytes_per_second > 0)
        scaled = std::chrono::seconds(static_cast<std::int64_t>(
            std::min<std::uint64_t>(*max_body / limits.transfer_bytes_per_second,
                                    static_cast<std::uint64_t>(k_longest_deadline.count()))));
    t.transfer_limit = limits.transfer_base + scaled;
    t.transfer_started = now;
    t.transfer_deadline = now + t.transfer_limit;
    std::string target(url);
    for (int hop = 0;; ++hop) {
        TRY(t.start(target, headers));
        if (!t.drive([&] { return t.head_complete; }, deadline)) {
            t.detach();
            if (t.settings.cancel.cancelled()) return core::fail("cancelled (" + t.url + ")");
            return core::fail("no response within " + seconds_text(t.settings.limits.response_head) +
                              " (" + t.url + ")");
        }
        if (!t.head_complete) return core::fail(t.failure(t.result == CURLE_OK ? CURLE_GOT_NOTHING : t.result));

        t.head.url = t.url;
        const bool redirect = t.head.status >= 300 && t.head.status < 400 && t.head.header("Location");
        if (!redirect) break;
        if (hop == k_max_redirects)
            return core::fail("too many redirects (more than " + std::to_string(k_max_redirects) +
                              ") (" + t.url + ")");
        char* next = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) return core::fail("redirect without a usable address (" + t.url + ")");
        // What came over TLS may not send us on without it: the package and the release
        // answer would be open to anyone on the way.
        if (is_https(t.url) && !is_https(next))
            return core::fail(i18n::context(i18n::Context::redirect_leaves_https, std::string(next), t.url));
        target = next;
    }

    t.hold_body = false;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        t.head.content_length = static_cast<std::uint64_t>(length);
    if (t.head.reason.empty()) t.head.reason = std::string(standard_reason(t.head.status));
    return t.head;
}

core::Result<std::size_t> HttpClient::read_body(std::span<char> buffer)
{
    Transfer& t = *transfer_;
    const auto deadline = Clock::now() + t.settings.limits.each_read;
    if (t.unread() == 0 && !t.done && !t.drive([&] { return t.unread() != 0; }, deadline)) {
        t.detach();
        if (t.settings.cancel.cancelled()) return core::fail("cancelled (" + t.url + ")");
        return core::fail("no data within " + seconds_text(t.settings.limits.each_read) + " (" + t.url + ")");
    }
    if (t.unread() == 0) {
        if (t.result != CURLE_OK) return core::fail(t.failure(t.result));
        return std::size_t{0};
    }
    // Taken from the front without moving the rest; the buffer starts over once it is
    // all read.
    const std::size_t taken = std::min(buffer.size(), t.unread());
    std::copy_n(t.pending.data() + t.pending_read, taken, buffer.data());
    t.pending_read += taken;
    return taken;
}

core::Result<std::string> HttpClient::read_whole_body(std::optional<std::size_t> at_most)
{
    const auto too_long = [&] { return core::fail(transfer_->too_long_text(*at_most)); };
    std::string body;
    // Sized from the announced length where there is one, so that the body is not moved
    // again and again as it grows; a length is only a claim, so no more than
    // k_reserve_at_most is set aside for it.
    if (const auto& length = transfer_->head.content_length) {
        if (at_most && *length > *at_most) {
            transfer_->detach();
            return too_long();
        }
        body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, k_reserve_at_most)));
    }
    struct TooLong {};
    try {
        TRY(read_body_in_parts([&](std::string_view part) {
            if (at_most && part.size() > *at_most - body.size()) throw TooLong{};
            body.append(part);
        }));
    } catch (const TooLong&) {
        return too_long();
    }
    return body;
}

core::Result<> HttpClient::read_body_in_parts(const std::function<void(std::string_view part)>& on_part)
{
    Transfer& t = *transfer_;
    const auto limit = t.settings.limits.whole_body;
    // Nothing is paused here (and a transfer paused while the head was read goes on at
    // once). What a read_body() before left unread goes first, then each part as it arrives.
    t.pause_when_full = false;
    if (t.unread() > 0) {
        std::string early;
        t.take_unread(early);
        on_part(early);
    }
    t.on_part = &on_part;
    const struct Forget {
        Transfer& t;
        ~Forget() { t.on_part = nullptr; }
    } forget{t};
    const bool finished = t.drive([] { return false; }, Clock::now() + limit);
    if (!finished) {
        t.detach();
        if (t.settings.cancel.cancelled()) return core::fail("cancelled (" + t.url + ")");
        return core::fail("the response did not arrive within " + seconds_text(limit) + " (" + t.url + ")");
    }
    if (t.result != CURLE_OK) return core::fail(t.failure(t.result));
    return {};
}

} // namespace github
