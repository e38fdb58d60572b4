// Which proxy a transfer takes: the rules applied to the settings, and on Windows the Internet
// Options as the system reads them from the registry.
#include "http/proxy_choice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/transfer.h"
#include "http/url_parts.h"
#include "support/test_servers.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using http_proxy::ChooseFromSettings;

TEST(ProxyChoice, LoopbackIsKnownInEveryForm) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "app.localhost"})
        EXPECT_TRUE(http_proxy::IsLoopbackHost(host)) << host;
    for (const char* host : {"127.0.0.1.example", "128.0.0.1", "localhost.example", "10.0.0.1",
                             "127.0.0.256", "pallaton.test", ""})
        EXPECT_FALSE(http_proxy::IsLoopbackHost(host)) << host;
    std::string scheme, host;
    http_url::SplitUrl("HTTPS://user:pw@[::1]:8443/x?y", scheme, host);
    EXPECT_EQ(scheme, "https");
    EXPECT_EQ(host, "::1");
    http_url::SplitUrl("http://Pkg.Pallaton.Test:18327/a/b", scheme, host);
    EXPECT_EQ(host, "pkg.pallaton.test");
}

TEST(ProxyChoice, InternetOptionsNamedProxyPerSchemeAndItsBypassList) {
    EXPECT_EQ(http_proxy::NamedProxyFor("proxy:8080", "https"), "proxy:8080");
    EXPECT_EQ(http_proxy::NamedProxyFor("http=a:1;https=b:2", "https"), "b:2");
    EXPECT_EQ(http_proxy::NamedProxyFor("http=a:1;https=b:2", "http"), "a:1");
    EXPECT_EQ(http_proxy::NamedProxyFor("http=a:1", "https"), "");  // direct

    const std::string bypass = "*.intra.example; files.example.com;<local>;10.*";
    for (const char* host : {"a.intra.example", "FILES.example.com", "server", "10.1.2.3"})
        EXPECT_TRUE(http_proxy::BypassListMatches(bypass, host)) << host;
    for (const char* host : {"intra.example", "files.example.com.evil", "server.lan", "110.1.2.3"})
        EXPECT_FALSE(http_proxy::BypassListMatches(bypass, host)) << host;

    platform::ProxySettings settings;
    settings.namedProxy = L"http=a:1;https=b:2";
    settings.bypassList = L"*.pallaton.test";
    settings.systemLogon = true;
    EXPECT_EQ(ChooseFromSettings(settings, "https", "cdn.example").proxy, "b:2");
    EXPECT_TRUE(ChooseFromSettings(settings, "https", "cdn.example").systemLogon);
    EXPECT_EQ(ChooseFromSettings(settings, "http", "pkg.pallaton.test").proxy, "");
    // The environment never decides where Internet Options are read.
    settings.httpProxy = "http://env:3128";
    EXPECT_EQ(ChooseFromSettings(settings, "http", "cdn.example").proxy, "a:1");
}

TEST(ProxyChoice, EnvironmentAsLibcurlReadsIt) {
    platform::ProxySettings settings;
    settings.httpProxy = "http://user:secret@proxy:3128";
    settings.allProxy = "http://all:3128";
    settings.noProxy = "example.org, .intra.example,10.0.0.7";
    EXPECT_EQ(ChooseFromSettings(settings, "http", "cdn.example").proxy,
              "http://user:secret@proxy:3128");
    EXPECT_EQ(ChooseFromSettings(settings, "https", "cdn.example").proxy, "http://all:3128");
    for (const char* host : {"example.org", "www.example.org", "a.intra.example", "10.0.0.7"})
        EXPECT_EQ(ChooseFromSettings(settings, "http", host).proxy, "") << host;
    for (const char* host : {"notexample.org", "example.org.evil", "10.0.0.70"})
        EXPECT_NE(ChooseFromSettings(settings, "http", host).proxy, "") << host;
    settings.noProxy = "*";
    EXPECT_EQ(ChooseFromSettings(settings, "http", "cdn.example").proxy, "");
    EXPECT_EQ(http_proxy::WithoutCredentials("http://user:secret@proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(http_proxy::WithoutCredentials("proxy:3128"), "proxy:3128");
}

TEST(ProxyChoice, CredentialsNeverReachTheLoggedAddressWhateverTheyHold) {
    // A raw '/' or '@' in a password: the credentials end at the last '@'.
    for (const char* proxy :
         {"http://alice:pa/ss@127.0.0.1:3128", "http://alice:p@ss@127.0.0.1:3128",
          "http://alice:pa%2Fss%40x@127.0.0.1:3128", "http://alice@127.0.0.1:3128"}) {
        SCOPED_TRACE(proxy);
        http_proxy::ProxyAddress parts = http_proxy::SplitProxyAddress(proxy);
        EXPECT_EQ(parts.address, "http://127.0.0.1:3128");
        EXPECT_EQ(http_proxy::WithoutCredentials(proxy), "http://127.0.0.1:3128");
        EXPECT_TRUE(parts.hasCredentials);
        EXPECT_EQ(parts.user, "alice");
    }
    EXPECT_EQ(http_proxy::SplitProxyAddress("http://alice:pa/ss@127.0.0.1:3128").password, "pa/ss");
    EXPECT_EQ(http_proxy::SplitProxyAddress("http://alice:p@ss@127.0.0.1:3128").password, "p@ss");
    EXPECT_EQ(http_proxy::SplitProxyAddress("http://alice:pa%2Fss%40x@h:1").password, "pa/ss@x");
    EXPECT_EQ(http_proxy::SplitProxyAddress("http://a%3Ab:c%zz@h:1").user, "a:b");
    EXPECT_EQ(http_proxy::SplitProxyAddress("http://a%3Ab:c%zz@h:1").password, "c%zz");
    EXPECT_EQ(http_proxy::SplitProxyAddress("u:p@proxy:3128").address, "proxy:3128");
    EXPECT_FALSE(http_proxy::SplitProxyAddress("proxy:3128").hasCredentials);
    EXPECT_EQ(http_proxy::SplitProxyAddress("proxy:3128").address, "proxy:3128");
    EXPECT_EQ(http_proxy::SplitProxyAddress("").address, "");
}

std::string ProxyLog() {
    std::string log;
    http_test::ReadWholeFile(http_test::GetServers().proxyLog, log);
    return log;
}

// A transfer through the test proxy (set up by the caller) to an https server whose certificate
// is of another root than the trusted one: refused, and the proxy's "200 Connection established"
// never taken for the server's answer, which would pass for a range's whole file.
void ExpectNoAnswerJudgedWhenTlsIsRefusedThroughTheProxy() {
    std::string root;
    ASSERT_TRUE(http_test::ReadWholeFile(http_test::GetServers().tlsRoot, root));
    http_transfer::SetTrustedRootsForTesting(&root);
    std::string hostAndPort =
        "pallaton.test:" + std::to_string(http_test::GetServers().httpsOtherRootPort);
    http_transfer::ValidatorHeaders headers;
    http_transfer::TransferOptions options;
    options.headers = &headers;
    options.range = "0-99";
    http_transfer::Transfer transfer;
    CURLcode code = transfer.Run("https://" + hostAndPort + "/pattern.1000003", options);
    http_transfer::SetTrustedRootsForTesting(nullptr);
    EXPECT_NE(code, CURLE_OK);
    EXPECT_EQ(headers.status, 0);
    // The proxy writes a tunnel's line once it has closed it.
    auto start = std::chrono::steady_clock::now();
    while (ProxyLog().find("CONNECT " + hostAndPort) == std::string::npos &&
           http_test::SecondsSince(start) < 5.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(ProxyLog().find("CONNECT " + hostAndPort), std::string::npos) << ProxyLog();
}

// A download through the test proxy (set up by the caller) from pallaton.test, which only the
// proxy resolves, redirected to the loopback: the redirect's own decision sends it direct, so
// the proxy sees the first hop only.
void ExpectARedirectToTheLoopbackToGoDirect() {
    std::string key = http_test::UniqueKey();
    std::string loopback = http_test::FaultUrl("/files/pattern.3?key=" + key);
    std::string url = "http://pallaton.test:" + std::to_string(http_test::GetServers().faultPort) +
                      "/files/pattern.3?redirect=" + http_test::QueryEscape(loopback);
    fixtures::ScratchFolder folder;
    http_test::RecordingOwner owner;
    int taskId = 0;
    EXPECT_EQ(owner.Download(url, folder.Path("p.exe"), &taskId, 3), 1);
    EXPECT_TRUE(owner.WaitForResults(1));
    EXPECT_EQ(owner.ResultOf(taskId).success, 1);
    EXPECT_FALSE(http_test::RecordedRequests(key).empty());
    std::string log = ProxyLog();
    EXPECT_NE(log.find(url), std::string::npos) << log;
    EXPECT_EQ(log.find(loopback), std::string::npos) << log;
}

#ifdef _WIN32
// The connection record and values of the current user's Internet Options, as the options
// dialog writes them; the system reads them back through WinHTTP.
class InternetOptions : public ::testing::Test {
  protected:
    static constexpr const wchar_t* kSettings =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

    void TearDown() override { Write(1, "", "", ""); }

    static void AppendText(std::vector<unsigned char>& record, const std::string& text) {
        uint32_t length = static_cast<uint32_t>(text.size());
        for (int i = 0; i < 4; ++i)
            record.push_back(static_cast<unsigned char>(length >> (8 * i)));
        record.insert(record.end(), text.begin(), text.end());
    }

    // flags: 1 direct, 2 named proxy, 4 configuration script, 8 auto-detect.
    static void Write(uint32_t flags, const std::string& proxy, const std::string& bypass,
                      const std::string& script) {
        std::vector<unsigned char> record;
        for (uint32_t word : {0x46u, 7u, flags}) {
            for (int i = 0; i < 4; ++i)
                record.push_back(static_cast<unsigned char>(word >> (8 * i)));
        }
        AppendText(record, proxy);
        AppendText(record, bypass);
        AppendText(record, script);
        record.resize(record.size() + 32, 0);
        HKEY key = nullptr;
        std::wstring connections = std::wstring(kSettings) + L"\\Connections";
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, connections.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, record.data(),
                       static_cast<DWORD>(record.size()));
        RegCloseKey(key);
    }
};

TEST_F(InternetOptions, ANamedProxyAndItsBypassListAreReadAsTheSystemKeepsThem) {
    Write(3, "http=127.0.0.1:3128;https=127.0.0.1:3129", "*.pallaton.test;<local>", "");
    platform::ProxySettings settings = platform::GetUserProxySettings();
    EXPECT_EQ(settings.namedProxy, L"http=127.0.0.1:3128;https=127.0.0.1:3129");
    EXPECT_FALSE(settings.autoDetect);
    EXPECT_TRUE(settings.systemLogon);
    EXPECT_EQ(ChooseFromSettings(settings, "https", "cdn.example").proxy, "127.0.0.1:3129");
    EXPECT_EQ(ChooseFromSettings(settings, "http", "pkg.pallaton.test").proxy, "");
    EXPECT_EQ(ChooseFromSettings(settings, "http", "intranet").proxy, "");

    Write(1, "", "", "");
    settings = platform::GetUserProxySettings();
    EXPECT_TRUE(settings.namedProxy.empty());
    EXPECT_EQ(ChooseFromSettings(settings, "http", "cdn.example").proxy, "");
}

TEST_F(InternetOptions, OnlyTheServersAnswerIsJudgedWhenTlsIsRefusedThroughTheProxy) {
    Write(3, "127.0.0.1:" + std::to_string(http_test::GetServers().proxyPort), "", "");
    http_proxy::ForgetDecisionsForTesting();
    ExpectNoAnswerJudgedWhenTlsIsRefusedThroughTheProxy();
    http_proxy::ForgetDecisionsForTesting();
}

TEST_F(InternetOptions, EveryRedirectHasADecisionOfItsOwn) {
    Write(3, "127.0.0.1:" + std::to_string(http_test::GetServers().proxyPort), "", "");
    http_proxy::ForgetDecisionsForTesting();
    ExpectARedirectToTheLoopbackToGoDirect();
    http_proxy::ForgetDecisionsForTesting();
}

TEST_F(InternetOptions, AScriptThatCannotBeFetchedMeansDirect) {
    // Nothing listens on port 9 of the loopback.
    Write(5, "", "", "http://127.0.0.1:9/proxy.pac");
    http_proxy::ForgetDecisionsForTesting();
    EXPECT_EQ(http_proxy::ChooseProxy("http://cdn.example/p.exe").proxy, "");
    http_proxy::ForgetDecisionsForTesting();
}
#endif

}  // namespace

#ifndef _WIN32
namespace transfers {

// Sets http_proxy (and clears the other proxy variables) for one test, and forgets the
// decisions made under other settings.
class ProxyEnvironment {
  public:
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        setenv("http_proxy", proxy.c_str(), 1);
        http_proxy::ForgetDecisionsForTesting();
    }
    ~ProxyEnvironment() {
        unsetenv("http_proxy");
        http_proxy::ForgetDecisionsForTesting();
    }
};

int Download(const std::string& url, uint64_t size) {
    fixtures::ScratchFolder folder;
    http_test::RecordingOwner owner;
    int taskId = 0;
    EXPECT_EQ(owner.Download(url, folder.Path("p.exe"), &taskId, size), 1);
    EXPECT_TRUE(owner.WaitForResults(1));
    return owner.ResultOf(taskId).success;
}

// The proxy alone knows pallaton.test: a transfer that went around it could not succeed.
std::string OnlyThroughTheProxy(const std::string& name) {
    return "http://pallaton.test:" + std::to_string(http_test::GetServers().nginxPort) + "/" + name;
}

TEST(ProxyTransfers, ThePiecesGoThroughTheEnvironmentsProxyWithTheirRanges) {
    ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(http_test::GetServers().proxyPort));
    std::string url = OnlyThroughTheProxy("pattern.1000003") + "?via=" + http_test::UniqueKey();
    EXPECT_EQ(Download(url, 1000003), 1);
    std::string log = ProxyLog();
    int ranged = 0;
    for (size_t at = log.find(url); at != std::string::npos; at = log.find(url, at + 1))
        ranged += log.compare(at + url.size(), 5, " 206 ") == 0;
    EXPECT_EQ(ranged, 5) << log;
}

TEST(ProxyTransfers, BasicCredentialsInTheProxysAddressAreSent) {
    int port = http_test::GetServers().authProxyPort;
    {
        ProxyEnvironment proxy("http://pallaton:secret@127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(Download(OnlyThroughTheProxy("pattern.1000003"), 1000003), 1);
    }
    {
        ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(Download(OnlyThroughTheProxy("pattern.3"), 3), 0);
    }
}

TEST(ProxyTransfers, APasswordWithARawSlashOrAtSignIsSentWhole) {
    // Users of the test proxy whose passwords are "pa/ss" and "p@ss", written raw in the address
    // as users do, and percent-encoded as the address's rules want.
    int port = http_test::GetServers().authProxyPort;
    for (const char* credentials : {"slash:pa/ss", "at:p@ss", "slash:pa%2Fss", "at:p%40ss"}) {
        SCOPED_TRACE(credentials);
        ProxyEnvironment proxy(std::string("http://") + credentials +
                               "@127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(Download(OnlyThroughTheProxy("pattern.3"), 3), 1);
    }
}

TEST(ProxyTransfers, OnlyTheServersAnswerIsJudgedWhenTlsIsRefusedThroughTheProxy) {
    ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(http_test::GetServers().proxyPort));
    setenv("https_proxy", getenv("http_proxy"), 1);
    ExpectNoAnswerJudgedWhenTlsIsRefusedThroughTheProxy();
    unsetenv("https_proxy");
}

TEST(ProxyTransfers, EveryRedirectHasADecisionOfItsOwn) {
    ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(http_test::GetServers().proxyPort));
    ExpectARedirectToTheLoopbackToGoDirect();
}

TEST(ProxyTransfers, LoopbackGoesDirectAndADeadProxyFailsOtherHostsAtOnce) {
    // Nothing listens on port 1 of the loopback.
    ProxyEnvironment proxy("http://127.0.0.1:1");
    EXPECT_EQ(Download(http_test::NginxUrl("pattern.1000003"), 1000003), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download(OnlyThroughTheProxy("pattern.3"), 3), 0);
    EXPECT_LT(http_test::SecondsSince(start), 5.0);
}

}  // namespace transfers
#endif
