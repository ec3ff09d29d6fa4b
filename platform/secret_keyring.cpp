/*
 * Finds and stores secret items in the desktop keyring through libsecret's asynchronous calls,
 * made to look synchronous and bounded in time. A BoundedCall gives each public call a private
 * main context and one deadline, shared by its steps: reaching the bus, opening the service,
 * storing, searching. Each step starts an operation with a heap-allocated Pending, waits until
 * OnReady fills it, then takes the result with the matching finish function. The bus connection is
 * the state kept between calls, guarded by g_busMutex. Failures are reported as a sentence in the
 * answer's reason.
 */
#include "platform/secret_keyring.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

#include <libsecret/secret.h>
#include <openssl/crypto.h>

namespace platform {

const char* const kKeyringItemLabel = "Corvantis key protection";
const char* const kKeyringApplication = "corvantis";
const char* const kKeyringPurpose = "secret-protection";

// Copies wipe themselves too, since each one owns its own string. The empty check avoids handing
// the cleanse a buffer with nothing in it.
KeyringItem::~KeyringItem() {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

namespace {

const SecretSchema* Schema() {
    // Built once, on first use, and kept for the life of the process, so the pointer handed to
    // libsecret stays valid even for a step that was abandoned. Zeroing the struct first leaves
    // the unused attribute slots with a null name, which ends the list.
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "org.corvantis.KeyProtection";
        // Found by its two attributes alone, whoever stored it.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

GHashTable* Attributes() {
    return secret_attributes_build(Schema(), "application", kKeyringApplication, "purpose", kKeyringPurpose,
                                   nullptr);
}

// Consumes the error: it is freed here, so a caller must not touch it afterwards. A null error is
// accepted and gives "unknown error".
std::string Message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Never autolaunches a bus: only an address given, or the user's bus socket.
bool HaveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    const std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One asynchronous step's result. Leaked on purpose when its step is
// abandoned at the deadline: the callback may still run later.
struct Pending {
    // A reference of its own, because the result handed to a callback is only sure to live until
    // that callback returns, while the finish call comes later, after Wait.
    GAsyncResult* result = nullptr;
    bool done = false;
    ~Pending() {
        if (result) g_object_unref(result);
    }
};

// Runs inside Wait's loop iteration, on the waiting thread, so `done` needs no lock or atomic.
void OnReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
    pending->done = true;
}

// Does nothing itself: its firing ends the blocking iteration in Wait, which then looks at the
// clock again.
gboolean WakeUp(gpointer) {
    return G_SOURCE_REMOVE;
}

// A private main context for one bounded call: the steps' callbacks arrive
// here, never on the toolkit's loop, and the wait ends at the deadline.
class BoundedCall {
public:
    // The clock starts here, not at the first step, so open, store and search together share
    // `bound`. A GLib asynchronous call delivers to the context that is the thread's default when
    // it starts, so the push must come before any step.
    explicit BoundedCall(std::chrono::milliseconds bound)
        : m_context(g_main_context_new()),
          m_cancel(g_cancellable_new()),
          m_bound(bound),
          m_deadline(std::chrono::steady_clock::now() + bound) {
        g_main_context_push_thread_default(m_context);
    }
    ~BoundedCall() {
        // GLib requires the pop on the thread that pushed, so the object must be created and
        // destroyed on one thread, in nested order.
        g_main_context_pop_thread_default(m_context);
        g_object_unref(m_cancel);
        // An abandoned step may still deliver into the context.
        if (!m_abandoned) g_main_context_unref(m_context);
    }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    GCancellable* Cancellable() const { return m_cancel; }

    // True when the step finished before the deadline. At the deadline the
    // step is cancelled and given a short grace to finish; after that it is
    // abandoned (and `pending` with it).
    bool Wait(Pending* pending) {
        bool cancelled = false;
        auto deadline = m_deadline;
        while (!pending->done) {
            const auto now = std::chrono::steady_clock::now();
            // The deadline is met up to twice: the first time the step is cancelled and gets the
            // grace period, the second time it is given up. With a bound of 3000 ms a stuck step
            // returns after about 3500 ms.
            if (now >= deadline) {
                if (cancelled) {
                    m_abandoned = true;
                    return false;
                }
                cancelled = true;
                m_timedOut = true;
                // Cancelling only asks: the callback still has to arrive through the loop, so the
                // loop goes on rather than returning here.
                g_cancellable_cancel(m_cancel);
                deadline = now + std::chrono::milliseconds(500);
                continue;
            }
            // The cast cuts off the fraction, so 1 ms is added to wake after the deadline and not
            // just before it. With 0.4 ms left, a timer of 0 ms would spin the loop.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            GSource* timer = g_timeout_source_new(static_cast<guint>(left) + 1);
            g_source_set_callback(timer, WakeUp, nullptr, nullptr);
            g_source_attach(timer, m_context);
            // Blocks until some source is ready, which may be the timer, the step's callback or
            // work inside GLib, so `done` is tested again after each iteration.
            g_main_context_iteration(m_context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        // False also for a step that finished during the grace period. Its Pending is then done,
        // and the caller deletes it; an abandoned one is not done and must be left alone, as
        // OnReady may still write to it.
        return !m_timedOut;
    }

    std::string TimeoutReason() const {
        // Whole seconds are written as such: 3000 gives "3 seconds", 2500 gives "2500 ms".
        const long long ms = m_bound.count();
        return "the Secret Service did not answer within " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms");
    }

private:
    GMainContext* m_context;
    GCancellable* m_cancel;
    std::chrono::milliseconds m_bound;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_timedOut = false;
    bool m_abandoned = false;
};

// The session bus must never end the process when it goes away (GDBus's
// shared connection does by default), so one reference is kept with that
// turned off, and dropped once the connection has closed.
std::mutex g_busMutex;
GDBusConnection* g_bus = nullptr;

bool EnsureBus(BoundedCall& call, std::string* reason) {
    // Held across the wait below, so that two threads do not fetch the connection at once. A
    // thread queued here is using up its own deadline, which began with its BoundedCall.
    std::lock_guard<std::mutex> lock(g_busMutex);
    if (g_bus && !g_dbus_connection_is_closed(g_bus)) return true;
    if (g_bus) {
        g_object_unref(g_bus);
        g_bus = nullptr;
    }
    auto* pending = new Pending;
    g_bus_get(G_BUS_TYPE_SESSION, call.Cancellable(), OnReady, pending);
    if (!call.Wait(pending)) {
        // Deleted only when the callback has already run; otherwise OnReady would later write into
        // freed memory.
        if (pending->done) delete pending;
        *reason = call.TimeoutReason();
        return false;
    }
    GError* error = nullptr;
    g_bus = g_bus_get_finish(pending->result, &error);
    delete pending;
    if (!g_bus) {
        *reason = "the session bus could not be reached (" + Message(error) + ")";
        return false;
    }
    // Must follow every successful fetch, before anyone relies on the connection: the setting
    // belongs to the connection object, so a new one starts with the default again.
    g_dbus_connection_set_exit_on_close(g_bus, FALSE);
    return true;
}

// A service proxy of its own, with an open session, for this call only.
SecretService* OpenService(BoundedCall& call, std::string* reason) {
    if (!EnsureBus(call, reason)) return nullptr;
    auto* pending = new Pending;
    // The caller owns the returned service and releases it with g_object_unref once its last step
    // is over.
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call.Cancellable(),
                        OnReady, pending);
    if (!call.Wait(pending)) {
        if (pending->done) delete pending;
        *reason = call.TimeoutReason();
        return nullptr;
    }
    GError* error = nullptr;
    SecretService* service = secret_service_open_finish(pending->result, &error);
    delete pending;
    if (!service) *reason = "no Secret Service answered (" + Message(error) + ")";
    return service;
}

// Fills `answer` and sets `answered` only at the very end, so each early return leaves it false
// with a reason.
void Search(BoundedCall& call, SecretService* service, KeyringAnswer* answer) {
    GHashTable* attributes = Attributes();
    auto* pending = new Pending;
    secret_service_search(
        service, Schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        call.Cancellable(), OnReady, pending);
    g_hash_table_unref(attributes);
    if (!call.Wait(pending)) {
        if (pending->done) delete pending;
        answer->reason = call.TimeoutReason();
        return;
    }
    GError* error = nullptr;
    GList* items = secret_service_search_finish(service, pending->result, &error);
    delete pending;
    // The error is tested rather than the list, because a null list without an error is a valid
    // answer: the keyring holds no such item.
    if (error) {
        answer->reason = "the keyring could not be searched (" + Message(error) + ")";
        return;
    }
    bool locked = false;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        SecretValue* value = secret_item_get_secret(item);
        // An item without a loaded secret is taken as still locked. It is skipped, so one locked
        // item does not hide others that could be read.
        if (!value) {
            locked = true;
            continue;
        }
        KeyringItem found;
        gchar* label = secret_item_get_label(item);
        found.label = label ? label : "";
        g_free(label);
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        found.secret.assign(bytes, size);
        secret_value_unref(value);
        answer->items.push_back(found);
    }
    g_list_free_full(items, g_object_unref);
    // Must not pass for an empty keyring: the caller would conclude that no key exists and store a
    // new one beside the locked one.
    if (locked && answer->items.empty()) {
        answer->reason = "the keyring stayed locked";
        return;
    }
    answer->answered = true;
}

}  // namespace

constexpr const char* kNoBus = "no session bus is running";

KeyringAnswer FindProtectionKeyItems(std::chrono::milliseconds bound) {
    KeyringAnswer answer;
    // Without a bus GLib is never touched.
    if (!HaveSessionBus()) {
        answer.reason = kNoBus;
        return answer;
    }
    BoundedCall call(bound);
    SecretService* service = OpenService(call, &answer.reason);
    if (!service) return answer;
    Search(call, service, &answer);
    g_object_unref(service);
    return answer;
}

void StoreProtectionKeyItem(const std::string& secret, KeyringAnswer* readBack,
                            std::chrono::milliseconds bound) {
    *readBack = KeyringAnswer();
    // Tested before BoundedCall is built, since its constructor already creates GLib objects.
    if (!HaveSessionBus()) {
        readBack->reason = kNoBus;
        return;
    }
    BoundedCall call(bound);
    SecretService* service = OpenService(call, &readBack->reason);
    if (!service) return;
    GHashTable* attributes = Attributes();
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
    auto* pending = new Pending;
    secret_service_store(service, Schema(), attributes, SECRET_COLLECTION_DEFAULT, kKeyringItemLabel, value,
                         call.Cancellable(), OnReady, pending);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!call.Wait(pending)) {
        if (pending->done) delete pending;
        readBack->reason = call.TimeoutReason();
        g_object_unref(service);
        return;
    }
    GError* error = nullptr;
    // Success here only means that the service accepted the item. The search below shows what the
    // keyring really holds, including an item another process stored.
    const bool stored = secret_service_store_finish(service, pending->result, &error);
    delete pending;
    if (!stored) {
        readBack->reason = "the keyring refused the key (" + Message(error) + ")";
        g_object_unref(service);
        return;
    }
    // Runs on what is left of the same deadline, so a slow store can leave the read-back timed out
    // although the item was stored.
    Search(call, service, readBack);
    g_object_unref(service);
}

}  // namespace platform
