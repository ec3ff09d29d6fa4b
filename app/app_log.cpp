#include "app/app_log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/path_helpers.h"

const char* const kAppLoggerName = "Corvantis";
const char* const kAppLogFileName = "corvantis.log";

namespace {

// Forwards to the formatting channel and swallows whatever it throws: a log
// line that cannot be written is lost, the caller never notices.
class CvSwallowingChannel : public Poco::Channel {
public:
    explicit CvSwallowingChannel(Poco::AutoPtr<Poco::Channel> inner) : m_inner(std::move(inner)) {}

    void open() override {
        if (!m_inner) return;
        try {
            m_inner->open();
        } catch (...) {
        }
    }

    void close() override {
        if (!m_inner) return;
        try {
            m_inner->close();
        } catch (...) {
        }
    }

    void log(const Poco::Message& msg) override {
        if (!m_inner) return;
        try {
            m_inner->log(msg);
        } catch (...) {
        }
    }

protected:
    ~CvSwallowingChannel() override = default;

private:
    Poco::AutoPtr<Poco::Channel> m_inner;
};

// Keeps at most three numbered archives. The file channel's own count purge
// picks by modification time in whole seconds, so rotations within one second
// can delete a newer archive and keep an older one; by number, ".0" is always
// the newest and everything from ".3" on goes.
class ArchivePurgingChannel : public Poco::Channel {
public:
    explicit ArchivePurgingChannel(Poco::AutoPtr<Poco::FileChannel> file) : m_file(std::move(file)) {}

    void open() override { m_file->open(); }
    void close() override { m_file->close(); }

    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Poco::UInt64 before = m_file->size();
        m_file->log(msg);
        // A smaller file after the write means the channel rotated.
        if (m_file->size() < before) PurgeOldArchives();
    }

private:
    ~ArchivePurgingChannel() override = default;

    void PurgeOldArchives() {
        const std::string base = m_file->path();
        for (int n = kKeptArchives; n < kKeptArchives + 64; ++n) {
            const std::string archive = base + "." + std::to_string(n);
            if (std::remove(archive.c_str()) != 0) break;
        }
    }

    static constexpr int kKeptArchives = 3;
    Poco::AutoPtr<Poco::FileChannel> m_file;
    std::mutex m_mutex;
};

}  // namespace

Poco::Logger* BuildAppLogger(const std::string& logFilePath) {
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    file->setProperty("path", logFilePath);
    file->setProperty("rotation", "5 M");
    file->setProperty("archive", "number");
    // "purgeCount" stays unset: ArchivePurgingChannel keeps the three archives.
    // Opening now turns an unusable logs folder into a failure of the set-up
    // rather than a log that silently never appears.
    file->open();

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S.%F %s: %t");

    Poco::AutoPtr<Poco::Channel> purging(new ArchivePurgingChannel(file));
    Poco::AutoPtr<Poco::Channel> formatting(new Poco::FormattingChannel(formatter, purging));
    Poco::AutoPtr<Poco::Channel> swallowing(new CvSwallowingChannel(formatting));

    // The static forms reach the root and every logger made from it before,
    // so a rebuilt chain replaces the old one everywhere. They act only on
    // loggers that exist, so the root is made first.
    Poco::Logger::root();
    Poco::Logger::setChannel("", swallowing);
    Poco::Logger::setLevel("", Poco::Message::PRIO_INFORMATION);
    return &Poco::Logger::get(kAppLoggerName);
}

void WriteDebuggerOutput(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void AppState::InitLogging() {
    EnsureAppFolders();
    const std::string path = JoinPath(GetLogsDir(), kAppLogFileName);
    m_logger = BuildAppLogger(path);
    m_logger->information("Corvantis log opened: " + path);
}
