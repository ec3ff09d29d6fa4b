// A typed install from its card to pip and back, with a real pip and no
// network: a venv over Debian's python3 that sees the system's pip and keeps
// the user site (--system-site-packages, so pip's --user is allowed), wheels
// from a folder the test writes, and the test's own home as the user site.

#include <unistd.h>

#include <wx/fileconf.h>

#include "agent/approval_request.h"
#include "app/app_config.h"
#include "app/events.h"
#include "app/startup_tables.h"
#include "platform/process.h"
#include "tests/session/chat_session_fixture.h"
#include "tests/support/scoped_env.h"
#include "tools/exec/python_executor.h"

using namespace session_test;

namespace {

// Runs a program to its end; its exit code (-1: no start) and its output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = argv;
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrToStdout = true;
    std::string error;
    if (!child.Spawn(options, &error)) return -1;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(child.StdoutFd(), buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    if (!child.Wait(-1)) return -1;
    if (output) *output = text;
    return child.ExitCode();
}

// One pure-Python wheel whose module holds VALUE = 42, written with zipfile.
const char kWheelWriter[] = R"(
import base64, hashlib, sys, zipfile
folder, name = sys.argv[1], sys.argv[2]
info = name + "-1.0.dist-info/"
files = {name + "/__init__.py": "VALUE = 42\n",
         info + "METADATA": "Metadata-Version: 2.1\nName: " + name + "\nVersion: 1.0\n",
         info + "WHEEL": "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n"}
record = []
for path, text in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()
    record.append("%s,sha256=%s,%d" % (path, digest, len(text.encode())))
files[info + "RECORD"] = "\n".join(record + [info + "RECORD,,"]) + "\n"
with zipfile.ZipFile("%s/%s-1.0-py3-none-any.whl" % (folder, name), "w") as wheel:
    for path, text in files.items():
        wheel.writestr(path, text)
)";

class PythonInstallTurnTest : public ChatSessionTest {
protected:
    void SetUp() override {
        ChatSessionTest::SetUp();
        venvPython = m_home.Sub("venv/bin/python");
        wheels = m_home.Sub("wheels");
        MakeDirs(wheels);
        ASSERT_EQ(RunProgram({kDebianPython3, "-m", "venv", "--without-pip", "--system-site-packages",
                              m_home.Sub("venv")}),
                  0);
        for (const char* name : {"cvprobe", "cvdenied", "cvtrusted"})
            ASSERT_EQ(RunProgram({kDebianPython3, "-c", kWheelWriter, wheels, name}), 0) << name;
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPythonInterpreterPathSettingKey, wxString::FromUTF8(venvPython));
        config->Flush();
        noIndex = std::make_unique<ScopedEnv>("PIP_NO_INDEX", "1");
        findLinks = std::make_unique<ScopedEnv>("PIP_FIND_LINKS", wheels);

        // The runner as the window wires it: the interpreter setting, the
        // session as owner, each result back to the session.
        PythonExecutor::Parts parts;
        parts.owner = m_session.get();
        parts.ownerAlive = m_alive;
        runner = std::make_unique<PythonExecutor>(std::move(parts));
        DispatchDeps deps;
        deps.python = runner.get();
        m_session->SetToolWorkers(deps);
        // Bound after the session's own handler, so it runs first: it only
        // reads the record and leaves it to the session.
        m_session->Bind(EVT_PYTHON_RESULT, [this](wxCommandEvent& event) {
            auto* data = dynamic_cast<PythonRunResultClientData*>(event.GetClientObject());
            EXPECT_NE(data, nullptr);
            if (data) exitCodes.push_back(data->Result().exitCode);
            event.Skip();
        });
    }
    void TearDown() override {
        WaitUntil([this] { return !runner->Busy(); }, kLongWait);
        ChatSessionTest::TearDown();
    }

    // The venv's python imports the module from the user site of this home.
    bool Imports(const std::string& module) {
        std::string output;
        return RunProgram({venvPython, "-c", "import " + module + "; print(" + module + ".__file__)"},
                          &output) == 0 &&
               output.rfind(m_home.Sub(".local/"), 0) == 0;
    }
    std::string CardBody(const std::string& package) {
        ToolInvocation call;
        call.name = "python_install_package";
        call.args = package;
        call.valid = true;
        ApprovalRequest request;
        EXPECT_TRUE(BuildApprovalRequest(call, m_session->BuildToolContext(), request));
        return request.card.body;
    }
    void AskToInstall(const std::string& package) {
        m_session->RunSlashToolCommand("python_install_package", package);
        ASSERT_TRUE(m_session->ManualApprovalPending()) << package;
    }

    std::string venvPython, wheels;
    std::unique_ptr<ScopedEnv> noIndex, findLinks;
    std::unique_ptr<PythonExecutor> runner;
    std::vector<int> exitCodes;
};

}  // namespace

TEST_F(PythonInstallTurnTest, OnlyAnApprovedCardInstallsAndEveryInstallAsksAgain) {
    const std::string card = CardBody("CVProbe");
    EXPECT_NE(card.find("Command: " + venvPython +
                        " -X utf8 -B -m pip install --user --disable-pip-version-check cvprobe\n"),
              std::string::npos)
        << card;
    EXPECT_EQ(card.find("--break-system-packages"), std::string::npos);

    // Approve once: pip installs the wheel into this home's user site.
    AskToInstall("CVProbe");
    m_session->ResolveApproval(true, false);
    EXPECT_EQ(m_session->Busy(), SessionBusy::Python);
    ASSERT_TRUE(Pump(120000, [this] { return m_session->Busy() == SessionBusy::Idle; }));
    ASSERT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_TRUE(Imports("cvprobe"));

    // A denial installs nothing.
    AskToInstall("cvdenied");
    m_session->ResolveApproval(false, false);
    EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(runner->Busy());
    EXPECT_EQ(exitCodes.size(), 1u);
    EXPECT_FALSE(Imports("cvdenied"));

    // Approving for the chat trusts its other tools, never the next install.
    AskToInstall("cvtrusted");
    m_session->ResolveApproval(true, true);
    ASSERT_TRUE(Pump(120000, [this] { return m_session->Busy() == SessionBusy::Idle; }));
    ASSERT_EQ(exitCodes, (std::vector<int>{0, 0}));
    EXPECT_TRUE(Imports("cvtrusted"));
    EXPECT_TRUE(m_session->History()->TrustsAllTools());
    AskToInstall("cvdenied");
    m_session->ResolveApproval(false, false);
    EXPECT_FALSE(Imports("cvdenied"));
}
