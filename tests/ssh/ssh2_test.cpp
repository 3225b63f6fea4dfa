// The SSH-2 engine against the in-process scripted server: framing, exchange and re-exchange, sign-on rules,
// channel window, and every way a host can end or break the session.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "../support/scoped_home.h"
#include "ssh/agent.h"
#include "ssh/known_hosts.h"
#include "ssh/question_gate.h"
#include "ssh/ssh_client.h"
#include "ssh/window_pacer.h"
#include "ssh2_server.h"
#include "../forward/forward_fakes.h"

namespace {

using namespace ssh_test;
using ssh::ssh2_engine;

bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }
std::string str(const bytes& b) { return std::string(b.begin(), b.end()); }

class Ssh2 : public ::testing::Test {
protected:
    connection_profile s;
    recorder io;
    ui_recorder ui;
    prompt_recorder prompts;
    std::unique_ptr<test_server> srv_;
    std::unique_ptr<ssh2_engine> eng;
    std::string client_id;
    bytes client_kexinit;
    std::size_t chunk = SIZE_MAX;  // read size the socket hands over

    void SetUp() override {
        s.protocol = TransportKind::Ssh2;
        s.ssh.ssh_default = 1;
        s.ssh.ssh_user = "alice";
        s.ssh.ssh_password = "secret";
        s.ssh.ssh_algorithms = 0;      // the scripted server speaks the fixed suite
        s.ssh.ssh_check_host_key = 0;  // never the test runner's own known_hosts
        fresh();
    }
    // A new connection: new recorder contents, server and engine; settings and dialog answers stay.
    void fresh(bool blowfish = false) {
        io = recorder();
        io.shown = &ui;
        ui.messages.clear();
        srv_ = std::make_unique<test_server>(io);
        srv_->blowfish = blowfish;
        eng = std::make_unique<ssh2_engine>(s, io, ui, prompts);
        io.engine = eng.get();
    }
    test_server& srv() { return *srv_; }

    void feed(const bytes& b) {
        for (std::size_t off = 0; off < b.size();) {
            const std::size_t k = std::min(chunk, b.size() - off);
            eng->receive(b.data() + off, k);
            io.answer();
            off += k;
        }
    }
    void send(const bytes& payload) { feed(srv().packet(payload)); }
    bytes next(std::uint8_t want_type) {
        auto p = srv().client_packet();
        EXPECT_TRUE(p) << "no client packet, wanted type " << int(want_type);
        if (!p) return {};
        EXPECT_EQ((*p)[0], want_type);
        return *p;
    }
    bool nothing_sent() { return !srv().client_packet(); }

    // The host's identification and KEXINIT in one read; the client's identification and KEXINIT are kept and its
    // KEXDH_INIT returned.
    bytes first_read(std::string_view preamble = "", std::string_view eol = "\r\n") {
        bytes first = text(preamble);
        const bytes id = text(srv().ident + std::string(eol));
        first.insert(first.end(), id.begin(), id.end());
        const bytes k = srv().kexinit();
        first.insert(first.end(), k.begin(), k.end());
        feed(first);
        client_id = srv().client_ident().value_or("");
        client_kexinit = next(20);
        return next(30);
    }
    // Identification and the first exchange, up to the client's SERVICE_REQUEST under the new keys.
    void handshake(std::string_view preamble = "", std::string_view eol = "\r\n") {
        const bytes dh = first_read(preamble, eol);
        ASSERT_FALSE(dh.empty());
        feed(srv().kex_reply(client_id, client_kexinit, dh));
        next(21);
        srv().take_client_newkeys();
        const bytes sr = next(5);
        EXPECT_EQ(str(sr), std::string("\x05\0\0\0\x0cssh-userauth", 17));
    }
    // A new connection in either mode, signed on by password (the host's USERAUTH_SUCCESS just sent).
    void signed_on(bool negotiated) {
        s.ssh.ssh_algorithms = negotiated ? 1 : 0;
        fresh();
        handshake();
        send(msg(6));
        next(50);
        if (negotiated) {
            bytes f{51};
            put_string(f, "password");
            f.push_back(0);
            send(f);
            next(50);
        }
        send(msg(52));
    }
    // Sign-on, channel and the pty request (its reply not yet given).
    void open_channel() {
        handshake();
        send(msg(6));
        next(50);
        send(msg(52));
        next(90);
        send(open_confirmation(7));
        next(98);
    }
    // ... and the shell.
    void login() {
        open_channel();
        send(channel_msg(99));
        next(98);
    }
    bool said(std::string_view m) const {
        return std::find(ui.messages.begin(), ui.messages.end(), std::string(m)) != ui.messages.end();
    }
};

TEST_F(Ssh2, WholeSessionEachCipherAndReadSize) {
    for (bool blowfish : {false, true})
        for (std::size_t c : {SIZE_MAX, std::size_t(1), std::size_t(7)}) {
            SCOPED_TRACE(std::string(blowfish ? "blowfish" : "3des") + " chunk " + std::to_string(c));
            s.ssh.ssh_encryption = blowfish ? 2 : 1;
            fresh(blowfish);
            chunk = c;
            login();
            EXPECT_EQ(client_id, "SSH-2.0-1.0.00");
            EXPECT_TRUE(eng->keys_active());
            EXPECT_EQ(0, std::memcmp(eng->session_id(), srv().session_id.data(), 20));
            // Two data packets in one read, standard output and standard error alike.
            bytes two = srv().packet(channel_data("hello "));
            const bytes err = srv().packet(channel_data("world", true));
            two.insert(two.end(), err.begin(), err.end());
            feed(two);
            EXPECT_EQ(io.delivered, "hello world");
            const std::string typed = "ls -l\r";
            eng->connection().send_user_data(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size());
            const bytes d = next(94);
            ssh::wire_reader r(d.data() + 1, d.size() - 1);
            EXPECT_EQ(*r.u32(), 7u) << "server channel from the confirmation";
            EXPECT_EQ(*r.text(), typed);
            EXPECT_TRUE(ui.messages.empty());
            EXPECT_EQ(io.disconnects, 0);
        }
}

TEST_F(Ssh2, IdentificationEndingsAndLinesBeforeIt) {
    const struct {
        const char* preamble;
        const char* eol;
    } cases[] = {{"", "\r\n"}, {"", "\n"}, {"Welcome\r\nto the host\n", "\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("eol ") + (c.eol[0] == '\r' ? "CRLF" : "LF") + " preamble " + c.preamble);
        fresh();
        handshake(c.preamble, c.eol);
        EXPECT_TRUE(eng->keys_active());
    }
}

TEST_F(Ssh2, HostsThatAreNotSsh2AreToldApart) {
    const struct {
        const char* line;
        std::string_view message;
    } cases[] = {{"SSH-1.5-old\r\n", ssh::msg::ssh1_only_host},
                 {"SSH-1.99-both\r\n", ""},
                 {"SSH-3.0-future\r\n", ssh::msg::bad_identification}};
    for (const auto& c : cases) {
        fresh();
        feed(text(c.line));
        if (c.message.empty()) {
            EXPECT_TRUE(ui.messages.empty()) << c.line;
        } else {
            EXPECT_TRUE(said(c.message)) << c.line;
            EXPECT_EQ(io.disconnects, 1) << c.line;
        }
    }
}

TEST_F(Ssh2, KexinitIsTheFixedSuite) {
    for (int enc : {0, 1, 2}) {
        s.ssh.ssh_encryption = enc;
        fresh(enc == 2);
        first_read();
        const bytes& ki = client_kexinit;
        ASSERT_GE(ki.size(), 17u);
        const char* c = enc == 2 ? "blowfish-cbc" : "3des-cbc";
        bytes want;
        for (const char* l :
             {"diffie-hellman-group1-sha1", "ssh-dss", c, c, "hmac-sha1", "hmac-sha1", "none", "none", "", ""})
            put_string(want, l);
        want.push_back(0);
        put_u32(want, 0);
        EXPECT_EQ(bytes(ki.begin() + 17, ki.end()), want) << "ssh_encryption " << enc;
    }
}

// A host without one of the suite's names gets our KEXINIT all the same (as always), then the list it lacks is
// named, with both sides' offers, and the exchange goes no further.
TEST_F(Ssh2, FixedSuiteNamesTheListTheHostLacks) {
    struct row {
        const char* what;
        int encryption;
        const char *kex, *host_key, *ciphers, *macs;
        const char* slot;  // empty: the exchange goes on
        const char* ours;
    };
    const char* group1 = "diffie-hellman-group1-sha1";
    const row rows[] = {
        {"today's kex", 1, "curve25519-sha256,diffie-hellman-group14-sha256", "ssh-dss", "3des-cbc", "hmac-sha1",
         "key exchange method", "diffie-hellman-group1-sha1"},
        {"a longer name is not ours", 1, "diffie-hellman-group1-sha1x,diffie-hellman-group1", "ssh-dss", "3des-cbc",
         "hmac-sha1", "key exchange method", "diffie-hellman-group1-sha1"},
        {"no DSA host key", 1, group1, "ssh-ed25519,rsa-sha2-512", "3des-cbc", "hmac-sha1", "host key type", "ssh-dss"},
        {"aes128-ctr only", 1, group1, "ssh-dss", "aes128-ctr", "hmac-sha1", "cipher (to the host)", "3des-cbc"},
        {"blowfish asked, 3des offered", 2, group1, "ssh-dss", "aes128-ctr,3des-cbc", "hmac-sha1",
         "cipher (to the host)", "blowfish-cbc"},
        {"SHA-2 MACs only", 1, group1, "ssh-dss", "3des-cbc", "hmac-sha2-256,hmac-sha1-etm@openssh.com",
         "MAC (to the host)", "hmac-sha1"},
        {"empty lists", 1, group1, "", "3des-cbc", "hmac-sha1", "host key type", "ssh-dss"},
        {"the suite last in every list", 1, "curve25519-sha256,diffie-hellman-group1-sha1",
         "ssh-ed25519,ssh-rsa,ssh-dss", "aes256-gcm@openssh.com,aes128-ctr,3des-cbc,blowfish-cbc",
         "hmac-sha2-512,hmac-sha1", "", ""},
        {"blowfish among others", 2, group1, "ssh-dss", "3des-cbc,blowfish-cbc", "hmac-sha1", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        s.ssh.ssh_encryption = r.encryption;
        fresh(r.encryption == 2);
        srv().kex_list = r.kex;
        srv().host_key_list = r.host_key;
        srv().cipher_list = r.ciphers;
        srv().mac_list = r.macs;
        bytes first = text(srv().ident + "\r\n");
        const bytes k = srv().kexinit();
        first.insert(first.end(), k.begin(), k.end());
        feed(first);
        EXPECT_EQ(srv().client_ident(), "SSH-2.0-1.0.00");
        const bytes ki = next(20);
        ASSERT_GE(ki.size(), 17u);
        bytes want;
        for (const char* l :
             {"diffie-hellman-group1-sha1", "ssh-dss", r.encryption == 2 ? "blowfish-cbc" : "3des-cbc",
              r.encryption == 2 ? "blowfish-cbc" : "3des-cbc", "hmac-sha1", "hmac-sha1", "none", "none", "", ""})
            put_string(want, l);
        want.push_back(0);
        put_u32(want, 0);
        EXPECT_EQ(bytes(ki.begin() + 17, ki.end()), want) << "our KEXINIT goes unchanged whatever the host offers";
        if (*r.slot == '\0') {
            const bytes dh = next(30);
            ASSERT_FALSE(dh.empty());
            feed(srv().kex_reply(srv().client_ident().value_or("SSH-2.0-1.0.00"), ki, dh));
            next(21);
            srv().take_client_newkeys();
            EXPECT_EQ(next(5).size(), 17u);
            EXPECT_TRUE(eng->keys_active());
            EXPECT_TRUE(ui.messages.empty());
            EXPECT_EQ(io.disconnects, 0);
            continue;
        }
        ASSERT_EQ(ui.messages.size(), 1u);
        const std::string& m = ui.messages[0];
        EXPECT_EQ(m.rfind("SSH: the host and this program have no " + std::string(r.slot) +
                              " in common. Session must close!!!\n",
                          0),
                  0u)
            << m;
        EXPECT_NE(m.find("\nThis program offers: " + std::string(r.ours) + "\n"), std::string::npos) << m;
        const std::string host_list = std::string(r.slot).rfind("key exchange", 0) == 0 ? r.kex
                                      : std::string(r.slot) == "host key type"          ? r.host_key
                                      : std::string(r.slot).rfind("cipher", 0) == 0     ? r.ciphers
                                                                                        : r.macs;
        EXPECT_TRUE(m.ends_with("\nThe host offers: " + host_list)) << m;
        EXPECT_EQ(io.disconnects, 1);
        EXPECT_TRUE(nothing_sent()) << "no KEXDH_INIT to a host that cannot take it";
    }
}

// A KEXINIT whose lists cannot be read was never read by the fixed suite: it still proceeds as it always did.
TEST_F(Ssh2, FixedSuiteDoesNotJudgeAKexinitItCannotRead) {
    bytes cut{20};
    for (int i = 0; i < 16; ++i) cut.push_back(std::uint8_t(i));
    put_string(cut, "curve25519-sha256");
    put_u32(cut, 1000);  // a host key list longer than the packet
    bytes first = text(srv().ident + "\r\n");
    const bytes p = srv().packet(cut);
    first.insert(first.end(), p.begin(), p.end());
    feed(first);
    srv().client_ident();
    next(20);
    next(30);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(io.disconnects, 0);
}

TEST_F(Ssh2, NewkeysPacketHasTenPaddingBytes) {
    const bytes dh = first_read();
    feed(srv().kex_reply(client_id, client_kexinit, dh));
    next(21);
    EXPECT_EQ(srv().last_padding, 10u);
    EXPECT_EQ(srv().last_packet_size, 16u);
}

TEST_F(Ssh2, ReexchangeKeepsSessionIdAndPtyRequestAndAsksNoSecondService) {
    open_channel();  // the pty request's reply comes only after a re-exchange
    const bytes first_id(eng->session_id(), eng->session_id() + 20);
    feed(srv().kexinit());
    const bytes ki = next(20);
    const bytes dh = next(30);
    feed(srv().kex_reply(client_id, ki, dh));
    next(21);
    srv().take_client_newkeys();
    EXPECT_NE(srv().last_h, first_id) << "a new exchange hash";
    EXPECT_EQ(bytes(eng->session_id(), eng->session_id() + 20), first_id);
    EXPECT_TRUE(eng->connection().pty_reply_pending());
    send(channel_msg(99));
    const bytes shell = next(98);
    EXPECT_NE(str(shell).find("shell"), std::string::npos) << "the shell is still requested";
    EXPECT_TRUE(nothing_sent()) << "no second service request";
    send(channel_data("after"));
    EXPECT_EQ(io.delivered, "after");
}

TEST_F(Ssh2, TransportFailures) {
    // Each row: what the host sends once the keys are in use (and, for the channel rows, once the channel is asked
    // for or running), and how the session must end.
    enum stage { keys, channel_asked, shell };
    struct row {
        const char* name;
        stage at;
        bytes (*make)(test_server&);
        std::string_view message;  // empty: no message
        bool ends;
    };
    const row rows[] = {
        {"bad MAC", keys,
         [](test_server& t) {
             bytes p = t.packet(channel_data("x"));
             p.back() ^= 1;
             return p;
         },
         ssh::msg::bad_mac, true},
        {"length over 65535 is dropped silently", keys,
         [](test_server&) { return bytes{0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4}; }, "", false},
        {"channel refused", channel_asked, [](test_server& t) { return t.packet(channel_msg(92)); },
         ssh::msg::channel_refused, true},
        {"password expired", keys, [](test_server& t) { return t.packet(msg(60)); }, ssh::msg::password_expired, true},
        {"channel failure with no request waiting", shell,
         [](test_server& t) {
             bytes a = t.packet(channel_msg(99));  // the shell granted
             const bytes b = t.packet(channel_msg(100));
             a.insert(a.end(), b.begin(), b.end());
             return a;
         },
         "", true},
        {"channel close then data is not shown", shell,
         [](test_server& t) {
             bytes a = t.packet(channel_msg(97));
             const bytes b = t.packet(channel_data("late"));
             a.insert(a.end(), b.begin(), b.end());
             return a;
         },
         "", true},
        {"ignore, debug, banner are ignored", keys,
         [](test_server& t) {
             bytes a;
             for (std::uint8_t m : {2, 4, 53}) {
                 const bytes b = t.packet(msg(m));
                 a.insert(a.end(), b.begin(), b.end());
             }
             return a;
         },
         "", false},
        {"EOF and a window adjust are taken in silence", shell,
         [](test_server& t) {
             bytes adjust = channel_msg(93);
             put_u32(adjust, 1000);
             bytes a = t.packet(channel_msg(96));
             const bytes b = t.packet(adjust);
             a.insert(a.end(), b.begin(), b.end());
             return a;
         },
         "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fresh();
        if (r.at == keys) {
            handshake();
        } else if (r.at == channel_asked) {
            handshake();
            send(msg(6));
            next(50);
            send(msg(52));
            next(90);
        } else {
            login();
        }
        feed(r.make(srv()));
        if (r.message.empty()) {
            EXPECT_TRUE(ui.messages.empty());
        } else {
            EXPECT_TRUE(said(r.message));
        }
        EXPECT_EQ(io.disconnects, r.ends ? 1 : 0);
        EXPECT_EQ(io.delivered, "");
    }
}

TEST_F(Ssh2, BadMacIsLoggedBeforeTheMessage) {
    handshake();
    bytes p = srv().packet(channel_data("x"));
    p[p.size() - 3] ^= 0x40;
    feed(p);
    EXPECT_NE(std::find(io.lines.begin(), io.lines.end(), "wrong mac ingoing"), io.lines.end());
    EXPECT_TRUE(said(ssh::msg::bad_mac));
    EXPECT_FALSE(eng->keys_active()) << "the session was reset";
}

TEST_F(Ssh2, ExchangeFailures) {
    // A signature that does not verify: the impostor warning; a reply cut short: a protocol violation.
    for (int which : {0, 1, 2}) {
        fresh();
        srv().corrupt_signature = which == 0;
        const bytes dh = first_read();
        if (which == 2) {
            send(msg(21));  // the host's NEWKEYS before ours
            EXPECT_EQ(io.disconnects, 1);
            continue;
        }
        bytes reply = srv().kex_reply(client_id, client_kexinit, dh);
        if (which == 1) {
            // Cut the KEXDH_REPLY's host key string short and reframe it.
            srv_ = std::make_unique<test_server>(io);
            bytes cut{31};
            put_u32(cut, 500);
            cut.push_back(1);
            reply = srv().packet(cut);
        }
        feed(reply);
        EXPECT_TRUE(said(which == 0 ? ssh::msg::bad_host_signature : ssh::msg::protocol_violation)) << which;
        EXPECT_EQ(io.disconnects, 1);
        EXPECT_FALSE(srv().client_packet()) << "no NEWKEYS after a failed exchange";
        if (which == 0) {
            EXPECT_NE(std::find(io.lines.begin(), io.lines.end(), ssh::logtext::host_key_mismatch), io.lines.end());
        }
    }
}

TEST_F(Ssh2, ReassemblyLimits) {
    // Before keys, a length field of 65531 makes a whole packet of 65535 bytes: too large to process.
    feed(text("SSH-2.0-x\r\n"));
    bytes big;
    put_u32(big, 65531);
    big.resize(65535, 0);
    feed(big);
    EXPECT_TRUE(said(ssh::msg::illegal_message));
    EXPECT_EQ(io.disconnects, 1);

    // Told as soon as the length is seen, not after 64 KB more.
    fresh();
    feed(text("SSH-2.0-x\r\n"));
    feed(bytes(big.begin(), big.begin() + 8));
    EXPECT_TRUE(said(ssh::msg::illegal_message));
}

TEST_F(Ssh2, WindowTopUpAndOverrun) {
    login();
    auto window_adjust = [&]() -> std::optional<std::uint32_t> {
        auto p = srv().client_packet();
        if (!p) return std::nullopt;
        EXPECT_EQ((*p)[0], 93);
        return crypto::load_be(p->data() + 5);
    };
    send(channel_data(std::string(4000, 'a')));
    EXPECT_EQ(eng->connection().local_window(), 4000u);
    EXPECT_FALSE(window_adjust()) << "4000 left: no top-up";
    send(channel_data("b"));
    EXPECT_EQ(window_adjust(), 4001u);
    EXPECT_EQ(eng->connection().local_window(), 8000u);
    // A host that ignores the window: the count stops at zero instead of wrapping, and is topped up in full.
    send(channel_data(std::string(9000, 'c')));
    EXPECT_EQ(window_adjust(), 8000u);
    EXPECT_EQ(io.delivered.size(), 13001u) << "nothing is lost";
}

TEST_F(Ssh2, SignOnRules) {
    struct row {
        const char* name;
        int remember;
        std::string stored_user;
        bool accept;
        std::string dialog_user;
        int want_dialogs;
        std::string want_user;  // in the request; empty with want_message set: no request
        std::string_view want_message;
    };
    const row rows[] = {
        {"remembered: no dialog", 1, "alice", true, "", 0, "alice", ""},
        {"remembered, empty name: sent empty", 1, "", true, "", 0, "", ""},
        {"not remembered: dialog", 0, "alice", true, "bob", 1, "bob", ""},
        {"dialog cancelled", 0, "alice", false, "", 1, "", ""},
        {"dialog gives no name", 0, "alice", true, "", 1, "", ssh::msg::no_user},
        {"40 characters whole", 1, std::string(40, 'u'), true, "", 0, std::string(40, 'u'), ""},
        {"41 characters refused", 1, std::string(41, 'u'), true, "", 0, "", ssh::msg::credentials_too_long},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        prompts = prompt_recorder();
        prompts.accept = r.accept;
        prompts.user = r.dialog_user;
        s.ssh.ssh_default = r.remember;
        s.ssh.ssh_user = r.stored_user;
        s.ssh.ssh_password = "pw";
        fresh();
        handshake();
        send(msg(6));
        EXPECT_EQ(prompts.calls, r.want_dialogs);
        if (r.want_dialogs) {
            EXPECT_EQ(prompts.seen_user, "") << "the dialog opens with empty fields";
        }
        auto req = srv().client_packet();
        const bool sent = r.want_message.empty() && r.accept;
        EXPECT_EQ(bool(req), sent);
        if (req) {
            ssh::wire_reader rd(req->data() + 1, req->size() - 1);
            EXPECT_EQ(*rd.text(), r.want_user);
        }
        if (!r.want_message.empty()) {
            EXPECT_TRUE(said(r.want_message));
        }
        EXPECT_EQ(io.disconnects, sent ? 0 : 1);
    }
}

TEST_F(Ssh2, FailedPasswordAsksAgainWithEmptyFieldsAndNeverLogsIt) {
    s.ssh.ssh_password = "hunter2";
    handshake();
    send(msg(6));
    next(50);
    send(msg(51));
    EXPECT_TRUE(said(ssh::msg::bad_login));
    EXPECT_EQ(prompts.calls, 1) << "after a failure the dialog shows, remember flag or not";
    EXPECT_EQ(prompts.seen_user, "");
    EXPECT_EQ(prompts.seen_password, "");
    const bytes again = next(50);
    ssh::wire_reader rd(again.data() + 1, again.size() - 1);
    EXPECT_EQ(*rd.text(), "dialog-user");
    for (const auto& [label, b] : io.hex) {
        const std::string dump = str(b);
        EXPECT_EQ(dump.find("hunter2"), std::string::npos) << label;
        EXPECT_EQ(dump.find("dialog-pass"), std::string::npos) << label;
    }
    const bool starred = std::any_of(io.hex.begin(), io.hex.end(), [](const auto& h) {
        return h.first == "PC (not crypted)" && str(h.second).find("***********") != std::string::npos;
    });
    EXPECT_TRUE(starred) << "the password's place is starred, same length";
}

TEST_F(Ssh2, RequestsWantingAReplyAreRefused) {
    login();
    bytes global{80};
    put_string(global, "keepalive@openssh.com");
    global.push_back(1);
    send(global);
    EXPECT_EQ(next(82).size(), 1u);
    bytes quiet{80};
    put_string(quiet, "hostkeys-00@openssh.com");
    quiet.push_back(0);
    send(quiet);
    EXPECT_TRUE(nothing_sent());
    bytes chan{98};
    put_u32(chan, 27);
    put_string(chan, "keepalive@openssh.com");
    chan.push_back(1);
    send(chan);
    const bytes f = next(100);
    EXPECT_EQ(crypto::load_be(f.data() + 1), 7u);
    bytes exit_status{98};
    put_u32(exit_status, 27);
    put_string(exit_status, "exit-status");
    exit_status.push_back(0);
    put_u32(exit_status, 0);
    send(exit_status);
    EXPECT_TRUE(nothing_sent());
    EXPECT_EQ(io.disconnects, 0);
}

TEST_F(Ssh2, LargeUserDataGoesInPiecesOfTheHostsMaximum) {
    login();
    const std::string paste(70000, 'p');
    eng->connection().send_user_data(reinterpret_cast<const std::uint8_t*>(paste.data()), paste.size());
    std::size_t total = 0, packets = 0;
    while (auto p = srv().client_packet()) {
        EXPECT_EQ((*p)[0], 94);
        const std::uint32_t n = crypto::load_be(p->data() + 5);
        EXPECT_LE(n, 32768u);
        total += n;
        ++packets;
    }
    EXPECT_EQ(total, paste.size());
    EXPECT_EQ(packets, 3u);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Negotiated-mode sign-on against the scripted server (which offers only the legacy suite, the last choice of the
// negotiated lists): methods in order, public keys from a fake agent, keyboard-interactive, banners.

namespace {

struct fake_agent : ssh::agent_client {
    std::vector<ssh_test::bytes> keys;
    std::vector<std::uint32_t> sign_flags;
    ssh_test::bytes signed_data;
    std::vector<ssh::agent_identity> identities() override {
        std::vector<ssh::agent_identity> out;
        for (const auto& k : keys) out.push_back({k, "test key"});
        return out;
    }
    std::optional<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t>, std::span<const std::uint8_t> data,
                                                  std::uint32_t flags) override {
        sign_flags.push_back(flags);
        signed_data.assign(data.begin(), data.end());
        ssh_test::bytes sig;
        ssh_test::put_string(sig, "rsa-sha2-512");
        ssh_test::put_string(sig, "SIGNATURE");
        return sig;
    }
};

// A fake agent whose signatures are counted where the test can still read them after the engine dropped it.
struct counting_agent : fake_agent {
    std::size_t& count;
    explicit counting_agent(std::size_t& c) : count(c) {}
    std::optional<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> blob,
                                                  std::span<const std::uint8_t> data, std::uint32_t flags) override {
        ++count;
        return fake_agent::sign(blob, data, flags);
    }
};

ssh_test::bytes rsa_blob() {
    ssh_test::bytes b;
    ssh_test::put_string(b, "ssh-rsa");
    ssh_test::put_string(b, "\x01\x00\x01", 3);
    ssh_test::put_string(b, "modulus");
    return b;
}

ssh_test::bytes failure(std::string_view methods, bool partial = false) {
    ssh_test::bytes b{51};
    ssh_test::put_string(b, methods);
    b.push_back(partial ? 1 : 0);
    return b;
}

// The method of a USERAUTH_REQUEST and what follows it.
std::string method_of(const ssh_test::bytes& req, ssh::wire_reader* rest = nullptr) {
    ssh::wire_reader r(req.data() + 1, req.size() - 1);
    r.text();
    r.text();
    const std::string m(r.text().value_or(""));
    if (rest) *rest = r;
    return m;
}

}  // namespace

class Ssh2Auth : public Ssh2 {
protected:
    fake_agent* agent = nullptr;
    void SetUp() override {
        Ssh2::SetUp();
        s.ssh.ssh_algorithms = 1;
        // No key files (the defaults under a HOME that does not exist): the agent alone.
        home_.emplace("/nonexistent-home");
        fresh();
        eng->agent_factory = [this] {
            auto a = std::make_unique<fake_agent>();
            a->keys.push_back(rsa_blob());
            agent = a.get();
            return a;
        };
    }
    void TearDown() override { home_.reset(); }
    std::optional<test_support::scoped_home> home_;
    void to_methods(std::string_view methods) {
        handshake();
        bytes ext{7};
        put_u32(ext, 1);
        put_string(ext, "server-sig-algs");
        put_string(ext, "ssh-ed25519,rsa-sha2-256,rsa-sha2-512");
        send(ext);
        send(msg(6));
        EXPECT_EQ(method_of(next(50)), "none");
        send(failure(methods));
    }
    // Signed on by password and the session channel confirmed: the pty request it sent.
    bytes to_channel_by_password() {
        to_methods("password");
        next(50);
        send(msg(52));
        next(90);
        send(open_confirmation(7));
        return next(98);
    }
    // ... and the pty granted, the shell requested.
    void to_shell_by_password() {
        to_channel_by_password();
        send(channel_msg(99));
        next(98);
    }
};

TEST_F(Ssh2Auth, AgentKeyIsOfferedThenSignedWithSha512) {
    to_methods("publickey,password");
    ssh::wire_reader r(nullptr, 0);
    const bytes query = next(50);
    ASSERT_EQ(method_of(query, &r), "publickey");
    EXPECT_EQ(*r.boolean(), false) << "offered without a signature first";
    EXPECT_EQ(*r.text(), "rsa-sha2-512") << "server-sig-algs decides";
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->sign_flags.empty()) << "nothing signed before the host accepts the key";
    bytes pk_ok{60};
    put_string(pk_ok, "rsa-sha2-512");
    put_string(pk_ok, rsa_blob().data(), rsa_blob().size());
    send(pk_ok);
    const bytes signed_req = next(50);
    ASSERT_EQ(method_of(signed_req, &r), "publickey");
    EXPECT_EQ(*r.boolean(), true);
    ASSERT_EQ(agent->sign_flags.size(), 1u);
    EXPECT_EQ(agent->sign_flags[0], ssh::agent_rsa_sha2_512);
    // The signed data starts with the session identifier as a string.
    ASSERT_GE(agent->signed_data.size(), 24u);
    EXPECT_EQ(0, std::memcmp(agent->signed_data.data() + 4, eng->session_id(), 20));
    send(msg(52));
    next(90);
    EXPECT_EQ(prompts.calls, 0) << "remembered user, key accepted: no dialog";
}

namespace {

// The user name of a USERAUTH_REQUEST.
std::string user_of(const ssh_test::bytes& req) {
    ssh::wire_reader r(req.data() + 1, req.size() - 1);
    return std::string(r.text().value_or(""));
}

}  // namespace

// Keys first and nothing asked before the password is the only way left, whatever is remembered. The name is
// settled before "none" (given, or the local account's) and stays in every request: the password dialog cannot
// change it (sshd drops a connection whose name changes). Only a remembered password is sent unasked.
TEST_F(Ssh2Auth, NothingIsAskedBeforeTheKeysAndTheNameNeverChanges) {
    const struct row {
        const char* what;
        int remember;
        const char* user;
        const char* password;
        std::string sent_as;
        int dialogs;
        const char* sent_password;
    } rows[] = {
        {"a given name, nothing remembered", 0, "carol", "stale", "carol", 1, "dialog-pass"},
        {"no name: the local account", 0, "", "", ssh::local_user_name(), 1, "dialog-pass"},
        {"remembered name and password", 1, "bob", "pw", "bob", 0, "pw"},
        {"remembered name alone", 1, "bob", "", "bob", 1, "dialog-pass"},
    };
    ASSERT_FALSE(ssh::local_user_name().empty());
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        s.ssh.ssh_default = r.remember;
        s.ssh.ssh_user = r.user;
        s.ssh.ssh_password = r.password;
        prompts.calls = 0;
        fresh();
        eng->agent_factory = [] {
            auto a = std::make_unique<fake_agent>();
            a->keys.push_back(rsa_blob());
            return a;
        };
        to_methods("publickey,keyboard-interactive,password");
        EXPECT_EQ(prompts.calls, 0) << "asked before the keys";
        const bytes offer = next(50);
        EXPECT_EQ(method_of(offer), "publickey");
        EXPECT_EQ(user_of(offer), r.sent_as);
        send(failure("publickey,keyboard-interactive,password"));
        EXPECT_EQ(method_of(next(50)), "keyboard-interactive");
        send(failure("password"));
        EXPECT_EQ(prompts.calls, r.dialogs);
        if (r.dialogs > 0) {
            EXPECT_EQ(prompts.seen_user, r.sent_as);
            EXPECT_EQ(prompts.seen_password, "") << "the dialog never shows a password";
        }
        ssh::wire_reader w(nullptr, 0);
        const bytes pass = next(50);
        ASSERT_EQ(method_of(pass, &w), "password");
        EXPECT_EQ(user_of(pass), r.sent_as) << "the dialog's name is not taken";
        w.boolean();
        EXPECT_EQ(*w.text(), r.sent_password);
        // A wrong password: told, then the password alone asked again under the same name.
        send(failure("password"));
        EXPECT_EQ(ui.messages, std::vector<std::string>{std::string(ssh::msg::bad_login)});
        EXPECT_EQ(prompts.calls, r.dialogs + 1);
        const bytes again = next(50);
        EXPECT_EQ(method_of(again), "password");
        EXPECT_EQ(user_of(again), r.sent_as);
        EXPECT_EQ(s.ssh.ssh_user, r.sent_as);
        EXPECT_EQ(io.disconnects, 0);
    }
}

// The password dialog is put after the step that needs it has returned; the host's packets behind it in the same
// read wait for the answer, so what the host said next is read only after the answer went out.
TEST_F(Ssh2Auth, PacketsBehindAQuestionWaitForItsAnswer) {
    s.ssh.ssh_default = 0;
    fresh();
    to_methods("password");
    EXPECT_EQ(prompts.calls, 1);
    next(50);
    bytes read = srv().packet(failure("password"));
    const bytes success = srv().packet(msg(52));
    read.insert(read.end(), success.begin(), success.end());
    eng->receive(read.data(), read.size());
    EXPECT_EQ(prompts.calls, 1) << "no dialog under the step";
    ASSERT_EQ(io.questions.size(), 1u);
    EXPECT_TRUE(eng->asking());
    EXPECT_TRUE(nothing_sent());
    io.answer();
    EXPECT_EQ(prompts.calls, 2);
    EXPECT_FALSE(eng->asking());
    EXPECT_EQ(method_of(next(50)), "password");
    next(90);  // USERAUTH_SUCCESS, read after the answer: the session channel
    EXPECT_EQ(s.ssh.ssh_user, "alice");
}

// Behind the packet that brings a dialog the host's bytes wait for the answer, within the question gate's bound: a
// host that sends more ends the session rather than growing the buffer.
TEST_F(Ssh2Auth, BytesBehindAQuestionWaitWithinABound) {
    const struct {
        const char* name;
        std::size_t flood;  // bytes of no packet behind the dialog's: the reassembly buffer takes its fill first
    } rows[] = {
        {"the rest of a read", 1000},
        {"beyond the bound", ssh::reassembly_capacity + 2 * ssh::question_gate::capacity},
    };
    s.ssh.ssh_default = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fresh();
        to_methods("password");
        next(50);
        bytes read = srv().packet(failure("password"));
        read.insert(read.end(), row.flood, 0x78);
        eng->receive(read.data(), read.size());
        if (row.flood < ssh::question_gate::capacity) {
            EXPECT_TRUE(eng->asking());
            EXPECT_EQ(io.disconnects, 0);
            io.answer();
            EXPECT_EQ(method_of(next(50)), "password") << "the answer goes, the bytes behind it wait";
        } else {
            EXPECT_EQ(io.cause, ssh::msg::out_of_memory);
            EXPECT_TRUE(nothing_sent());
            io.answer();
            EXPECT_TRUE(nothing_sent()) << "the answer of an ended session is dropped";
        }
    }
}

TEST_F(Ssh2Auth, RefusedKeyFallsBackToThePassword) {
    to_methods("publickey,password");
    next(50);  // the key offered
    send(failure("publickey,password"));
    ssh::wire_reader r(nullptr, 0);
    const bytes req = next(50);
    ASSERT_EQ(method_of(req, &r), "password");
    r.boolean();
    EXPECT_EQ(*r.text(), "secret");
    // Two methods in a row: the key counted (partial success), the password follows.
    fresh();
    eng->agent_factory = [] {
        auto a = std::make_unique<fake_agent>();
        a->keys.push_back(rsa_blob());
        return a;
    };
    to_methods("publickey");
    next(50);
    bytes pk_ok{60};
    put_string(pk_ok, "rsa-sha2-512");
    put_string(pk_ok, rsa_blob().data(), rsa_blob().size());
    send(pk_ok);
    next(50);
    send(failure("password", true));
    EXPECT_EQ(method_of(next(50)), "password");
}

TEST_F(Ssh2Auth, KeyboardInteractiveRounds) {
    to_methods("keyboard-interactive");
    EXPECT_EQ(method_of(next(50)), "keyboard-interactive");
    // A round without prompts is answered at once, without a dialog.
    bytes empty{60};
    put_string(empty, "");
    put_string(empty, "");
    put_string(empty, "");
    put_u32(empty, 0);
    send(empty);
    EXPECT_EQ(crypto::load_be(next(61).data() + 1), 0u);
    prompts.kbd_answers = {"otp-123456", "hunter2"};
    bytes two{60};
    put_string(two, "PAM");
    put_string(two, "Two questions");
    put_string(two, "");
    put_u32(two, 2);
    put_string(two, "Code: ");
    two.push_back(1);
    put_string(two, "Password: ");
    two.push_back(0);
    send(two);
    ASSERT_EQ(prompts.kbd_prompts.size(), 2u);
    EXPECT_TRUE(prompts.kbd_prompts[0].echo);
    EXPECT_FALSE(prompts.kbd_prompts[1].echo);
    const bytes resp = next(61);
    ssh::wire_reader a(resp.data() + 1, resp.size() - 1);
    EXPECT_EQ(*a.u32(), 2u);
    EXPECT_EQ(*a.text(), "otp-123456");
    EXPECT_EQ(*a.text(), "hunter2");
    for (const auto& [label, b] : io.hex) EXPECT_EQ(str(b).find("hunter2"), std::string::npos) << label;
    send(msg(52));
    next(90);
}

TEST_F(Ssh2Auth, BannerIsShownAsTextAndTheExpiredPasswordIsTold) {
    handshake();
    send(msg(6));
    next(50);
    bytes banner{53};
    put_string(banner, "Authorised use only.\n\x1b[2Jno escapes\x07\n");
    put_string(banner, "");
    send(banner);
    EXPECT_EQ(io.delivered, "Authorised use only.\r\n[2Jno escapes\r\n");
    send(failure("password"));
    next(50);
    send(msg(60));
    EXPECT_TRUE(said(ssh::msg::password_expired));
}

TEST_F(Ssh2Auth, ANamedKeyFileThatCannotBeReadIsToldAndSkipped) {
    s.ssh.ssh_key_file = "/nonexistent/id_test";
    to_methods("publickey,password");
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_NE(ui.messages.back().find("/nonexistent/id_test"), std::string::npos) << ui.messages.back();
    const bytes query = next(50);
    EXPECT_EQ(method_of(query), "publickey") << "the agent's key still goes";
    send(failure("publickey,password"));
    EXPECT_EQ(method_of(next(50)), "password");
    EXPECT_EQ(io.disconnects, 0);
}

namespace {

// An openssh-key-v1 file whose private section is under aes256-ctr and bcrypt with `rounds`; the public half is an
// ed25519 key of any 32 bytes, enough to be offered.
std::string locked_key_text(std::uint32_t rounds, char fill = 'k') {
    bytes pub, kdf;
    put_string(pub, "ssh-ed25519");
    put_string(pub, std::string(32, fill));
    put_string(kdf, "0123456789abcdef");
    put_u32(kdf, rounds);
    bytes bin = text({"openssh-key-v1\0", 15});
    put_string(bin, "aes256-ctr");
    put_string(bin, "bcrypt");
    put_string(bin, kdf.data(), kdf.size());
    put_u32(bin, 1);
    put_string(bin, pub.data(), pub.size());
    put_string(bin, std::string(32, '\0'));
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + ssh::base64_encode(bin) + "\n-----END OPENSSH PRIVATE KEY-----\n";
}

// A scratch folder for key files, removed with its contents.
struct key_dir {
    std::string path;
    key_dir() {
        char t[] = "/tmp/ssh2_keys_XXXXXX";
        path = ::mkdtemp(t) ? t : "";
    }
    ~key_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& name, const std::string& content) {
        const std::string f = path + "/" + name;
        std::ofstream(f, std::ios::binary | std::ios::trunc) << content;
        ::chmod(f.c_str(), 0600);
        return f;
    }
};

}  // namespace

TEST_F(Ssh2Auth, ANamedKeyFileThatCannotBeUsedIsToldWhy) {
    key_dir dir;
    ASSERT_FALSE(dir.path.empty());
    struct row {
        const char* what;
        std::function<std::string()> make;
        std::string says;
    } rows[] = {
        {"a FIFO",
         [&] {
             const std::string f = dir.path + "/fifo";
             EXPECT_EQ(::mkfifo(f.c_str(), 0600), 0);
             return f;
         },
         "FIFO"},
        {"1 GiB",
         [&] {
             const std::string f = dir.write("huge", "");
             EXPECT_EQ(::truncate(f.c_str(), off_t(1) << 30), 0);  // sparse: nothing written
             return f;
         },
         "1073741824 bytes"},
        {"cut short", [&] { return dir.write("cut", locked_key_text(16).substr(0, 90)); }, "cut short"},
        {"2^32-1 rounds", [&] { return dir.write("rounds", locked_key_text(0xFFFFFFFFu)); }, "at most 4096"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        eng->agent_factory = [] {
            auto a = std::make_unique<fake_agent>();
            a->keys.push_back(rsa_blob());
            return a;
        };
        prompts.passphrase_files.clear();
        s.ssh.ssh_key_file = r.make();
        to_methods("publickey,password");
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_NE(ui.messages[0].find(s.ssh.ssh_key_file), std::string::npos) << ui.messages[0];
        EXPECT_NE(ui.messages[0].find(r.says), std::string::npos) << ui.messages[0];
        EXPECT_TRUE(prompts.passphrase_files.empty()) << "nothing asked for a file that cannot be used";
        EXPECT_EQ(method_of(next(50)), "publickey") << "the agent's key still goes";
        send(failure("publickey,password"));
        EXPECT_EQ(method_of(next(50)), "password");
        EXPECT_EQ(io.disconnects, 0);
    }
    s.ssh.ssh_key_file.clear();
}

TEST_F(Ssh2Auth, APassphraseKeyIsLoadedThroughThePrompts) {
    key_dir dir;
    ASSERT_FALSE(dir.path.empty());
    struct row {
        const char* what;
        ssh::key_status status;
        bool told;
    } rows[] = {
        {"cancelled", ssh::key_status::cancelled, false},
        {"wrong passphrase", ssh::key_status::wrong_passphrase, true},
        {"damaged", ssh::key_status::malformed, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        s.ssh.ssh_key_file = dir.write("locked", locked_key_text(16));
        fresh();
        eng->agent_factory = [] { return nullptr; };
        prompts.passphrase = "pw";
        prompts.loads.clear();
        prompts.load_reply = [&] {
            ssh::key_load k;
            k.status = r.status;
            k.reason = "Key file " + s.ssh.ssh_key_file + ": " + r.what;
            return k;
        };
        to_methods("publickey,password");
        EXPECT_TRUE(ui.messages.empty());
        const bytes query = next(50);
        ssh::wire_reader q(nullptr, 0);
        ASSERT_EQ(method_of(query, &q), "publickey");
        q.boolean();
        EXPECT_EQ(*q.text(), "ssh-ed25519");
        bytes pk_ok{60};
        put_string(pk_ok, "ssh-ed25519");
        const auto blob = q.string();
        ASSERT_TRUE(blob);
        put_string(pk_ok, blob->data(), blob->size());
        send(pk_ok);
        ASSERT_EQ(prompts.loads.size(), 1u);
        EXPECT_EQ(prompts.loads[0], std::make_pair(s.ssh.ssh_key_file, std::string("pw")));
        EXPECT_EQ(ui.messages.size(), r.told ? 1u : 0u);
        if (r.told && !ui.messages.empty()) {
            EXPECT_NE(ui.messages[0].find(s.ssh.ssh_key_file), std::string::npos) << ui.messages[0];
        }
        EXPECT_EQ(method_of(next(50)), "password") << "on to the next method, as for a key that cannot sign";
        EXPECT_EQ(io.disconnects, 0);
    }
    prompts.load_reply = nullptr;
    prompts.passphrase.reset();
    s.ssh.ssh_key_file.clear();
}

// Two agent keys, the second being the named key file's. Without ssh_identities_only the named key goes first and
// through the agent (no passphrase), then the other agent key, and the file is not offered a second time; with it
// the agent is never asked and only the file is offered.
TEST_F(Ssh2Auth, TheNamedKeyGoesFirstAndIdentitiesOnlyLeavesTheAgentOut) {
    key_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.write("locked", locked_key_text(16));
    bytes named_blob;
    put_string(named_blob, "ssh-ed25519");
    put_string(named_blob, std::string(32, 'k'));
    struct offer {
        bytes blob;
        bool from_agent;
    };
    struct row {
        int identities_only;
        std::vector<offer> refused_in_turn;  // every key offered while the host refuses them all
        bool agent_asked;
    };
    const row rows[] = {
        {0, {{named_blob, true}, {rsa_blob(), true}}, true},
        {1, {{named_blob, false}}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("ssh_identities_only " + std::to_string(r.identities_only));
        s.ssh.ssh_identities_only = r.identities_only;
        s.ssh.ssh_key_file = file;
        for (const bool accept : {false, true}) {
            SCOPED_TRACE(accept ? "the host takes the named key" : "the host refuses every key");
            fresh();
            int agents_made = 0;
            std::size_t signatures = 0;
            eng->agent_factory = [&] {
                ++agents_made;
                auto a = std::make_unique<counting_agent>(signatures);
                a->keys = {rsa_blob(), named_blob};
                return a;
            };
            prompts.passphrase_files.clear();
            prompts.passphrase.reset();  // a passphrase asked is cancelled
            to_methods("publickey,password");
            EXPECT_TRUE(ui.messages.empty());
            for (const offer& o : r.refused_in_turn) {
                ssh::wire_reader q(nullptr, 0);
                const bytes query = next(50);
                ASSERT_EQ(method_of(query, &q), "publickey");
                q.boolean();
                const std::string alg(q.text().value_or(""));
                const auto blob = q.string();
                ASSERT_TRUE(blob);
                EXPECT_EQ(bytes(blob->begin(), blob->end()), o.blob);
                const auto last_offer = std::find_if(io.lines.rbegin(), io.lines.rend(), [](const std::string& l) {
                    return l.rfind("offering key", 0) == 0;
                });
                ASSERT_NE(last_offer, io.lines.rend());
                EXPECT_EQ(last_offer->ends_with("from the agent"), o.from_agent) << *last_offer;
                if (accept) {
                    bytes pk_ok{60};
                    put_string(pk_ok, alg);
                    put_string(pk_ok, blob->data(), blob->size());
                    send(pk_ok);
                    if (o.from_agent) {
                        EXPECT_EQ(signatures, 1u);
                        EXPECT_TRUE(prompts.passphrase_files.empty()) << "the agent signs: no passphrase";
                        const bytes signed_req = next(50);
                        ssh::wire_reader sr(nullptr, 0);
                        ASSERT_EQ(method_of(signed_req, &sr), "publickey");
                        EXPECT_EQ(*sr.boolean(), true);
                    } else {
                        EXPECT_EQ(signatures, 0u);
                        EXPECT_EQ(prompts.passphrase_files, std::vector<std::string>{file});
                        EXPECT_EQ(method_of(next(50)), "password") << "cancelled passphrase: the next method";
                    }
                    break;
                }
                send(failure("publickey,password"));
            }
            if (!accept) {
                EXPECT_EQ(method_of(next(50)), "password") << "no other key is offered";
                EXPECT_TRUE(prompts.passphrase_files.empty());
            }
            EXPECT_EQ(agents_made, r.agent_asked ? 1 : 0);
            EXPECT_EQ(io.disconnects, 0);
        }
    }
    s.ssh.ssh_key_file.clear();
    s.ssh.ssh_identities_only = 0;
}

// Keys not named stay in the agent's order, before the default key files.
// The named key file first, then HOME's id_ed25519, id_ecdsa, id_rsa; a named file that is one of those is offered
// once. Each offer is refused, so every file is seen.
TEST_F(Ssh2Auth, TheNamedKeyFileThenTheDefaultOnes) {
    key_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::filesystem::create_directories(dir.path + "/.ssh");
    const std::string ed = dir.write(".ssh/id_ed25519", locked_key_text(16, 'e'));
    const std::string rsa = dir.write(".ssh/id_rsa", locked_key_text(16, 'r'));
    const std::string named = dir.write("named", locked_key_text(16, 'n'));
    home_.emplace(dir.path);
    const struct row {
        std::string key_file;
        std::string offered;  // the fill byte of each key offered, in order
    } rows[] = {{named, "ner"}, {rsa, "re"}, {"", "er"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.key_file);
        s.ssh.ssh_key_file = r.key_file;
        fresh();
        eng->agent_factory = [] { return nullptr; };
        to_methods("publickey,password");
        std::string offered;
        for (;;) {
            ssh::wire_reader q(nullptr, 0);
            const bytes req = next(50);
            if (method_of(req, &q) != "publickey") break;
            q.boolean();
            q.text();
            const auto blob = q.string();
            ASSERT_TRUE(blob && blob->size() > 20);
            offered += static_cast<char>(blob->back());
            send(failure("publickey,password"));
        }
        EXPECT_EQ(offered, r.offered);
        EXPECT_TRUE(ui.messages.empty());
    }
    s.ssh.ssh_key_file.clear();
}

TEST_F(Ssh2Auth, WithoutANamedFileTheAgentOrderStays) {
    bytes other;
    put_string(other, "ssh-ed25519");
    put_string(other, std::string(32, 'o'));
    fresh();
    eng->agent_factory = [&] {
        auto a = std::make_unique<fake_agent>();
        a->keys = {rsa_blob(), other};
        return a;
    };
    to_methods("publickey,password");
    for (const bytes& want : {rsa_blob(), other}) {
        ssh::wire_reader q(nullptr, 0);
        const bytes req = next(50);  // q reads into it
        ASSERT_EQ(method_of(req, &q), "publickey");
        q.boolean();
        q.text();
        const auto blob = q.string();
        ASSERT_TRUE(blob);
        EXPECT_EQ(bytes(blob->begin(), blob->end()), want);
        send(failure("publickey,password"));
    }
    EXPECT_EQ(method_of(next(50)), "password");
}

TEST_F(Ssh2Auth, NoMethodWeCanUse) {
    to_methods("hostbased,gssapi-with-mic");
    EXPECT_EQ(io.disconnects, 1);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_NE(ui.messages.back().find("hostbased,gssapi-with-mic"), std::string::npos);
}

TEST_F(Ssh2Auth, KeepAliveAndWindowChangeOnlyInNegotiatedMode) {
    const bytes pty = to_channel_by_password();
    ssh::wire_reader r(pty.data() + 1, pty.size() - 1);
    r.u32();
    EXPECT_EQ(*r.text(), "pty-req");
    r.boolean();
    r.text();
    EXPECT_EQ(*r.u32(), 80u) << "the terminal's width";
    eng->connection().set_columns(132);
    const bytes wc = next(98);
    ssh::wire_reader w(wc.data() + 1, wc.size() - 1);
    EXPECT_EQ(*w.u32(), 7u);
    EXPECT_EQ(*w.text(), "window-change");
    EXPECT_EQ(*w.boolean(), false);
    EXPECT_EQ(*w.u32(), 132u);
    EXPECT_EQ(*w.u32(), 24u);
    eng->connection().keepalive();
    const bytes ka = next(80);
    ssh::wire_reader k(ka.data() + 1, ka.size() - 1);
    EXPECT_EQ(*k.text(), "keepalive@openssh.com");
    EXPECT_EQ(*k.boolean(), true);
    send(msg(82));  // the host's refusal is an answer like any other
    EXPECT_EQ(io.disconnects, 0);

    // The fixed suite: 80 columns whatever the terminal, no window-change, no keep-alive.
    s.ssh.ssh_algorithms = 0;
    fresh();
    eng->connection().set_columns(132);
    open_channel();
    eng->connection().set_columns(80);
    eng->connection().keepalive();
    EXPECT_TRUE(nothing_sent());
}

// ssh_keepalive_max N: the tick that finds N requests unanswered ends the session; only a reply to a request
// (success or failure) clears the count, the host's other traffic does not.
TEST_F(Ssh2Auth, UnansweredKeepAlivesEndTheSessionWithTheirCause) {
    s.ssh.ssh_keepalive_max = 2;
    to_shell_by_password();
    auto tick = [&] {
        eng->connection().keepalive();
        return io.disconnects == 0 ? next(80) : bytes{};
    };
    tick();
    send(msg(81));  // answered
    tick();
    tick();
    EXPECT_EQ(eng->connection().unanswered_keepalives(), 2);
    send(msg(82));  // a refusal is an answer too
    EXPECT_EQ(eng->connection().unanswered_keepalives(), 0);
    tick();
    send(channel_data("output is no answer"));
    tick();
    EXPECT_EQ(io.disconnects, 0) << "two unanswered are allowed";
    eng->connection().keepalive();
    EXPECT_EQ(io.disconnects, 1);
    EXPECT_TRUE(nothing_sent()) << "the tick that ends the session sends nothing more";
    const std::string want = "Connection to host has been lost\nNo answer from the host after 2 keep-alives.";
    EXPECT_EQ(io.cause, want);
    EXPECT_TRUE(said(want));
}

TEST_F(Ssh2Auth, KeepAlivesWaitForTheKeysAndZeroNeverEnds) {
    s.ssh.ssh_keepalive_max = 1;
    first_read();  // the exchange is under way: no keys yet
    for (int i = 0; i < 5; ++i) eng->connection().keepalive();
    EXPECT_EQ(eng->connection().unanswered_keepalives(), 0);
    EXPECT_EQ(io.disconnects, 0);

    s.ssh.ssh_keepalive_max = 0;
    fresh();
    to_methods("password");
    next(50);
    for (int i = 0; i < 20; ++i) {
        eng->connection().keepalive();
        next(80);
    }
    EXPECT_EQ(io.disconnects, 0);
    EXPECT_EQ(eng->connection().unanswered_keepalives(), 20);
}

// ---------------------------------------------------------------------------------------------------------------
// Hostile hosts: what a server (or anyone in the middle) can send must end the session with its cause, never crash
// it or make it act on something it did not ask for.

namespace {

class Ssh2Hostile : public Ssh2 {
protected:
    void SetUp() override {
        Ssh2::SetUp();
        s.ssh.ssh_algorithms = 1;
        fresh();
    }
    bool said_start(std::string_view m) const {
        return std::any_of(ui.messages.begin(), ui.messages.end(),
                           [&](const std::string& x) { return x.rfind(m, 0) == 0; });
    }
    bytes ident_and(const bytes& packets) {
        bytes b = text(srv().ident + "\r\n");
        b.insert(b.end(), packets.begin(), packets.end());
        return b;
    }
};

}  // namespace

TEST_F(Ssh2Hostile, PseudoAlgorithmsAreNeverChosen) {
    for (const char* kex : {"ext-info-c", "kex-strict-c-v00@openssh.com", "ext-info-c,kex-strict-c-v00@openssh.com",
                            "ext-info-s,kex-strict-s-v00@openssh.com"}) {
        fresh();
        srv().kex_list = kex;
        feed(ident_and(srv().kexinit()));
        EXPECT_TRUE(said_start("SSH: the host and this program have no key exchange method in common")) << kex;
        EXPECT_EQ(io.disconnects, 1) << kex;
    }
}

TEST_F(Ssh2Hostile, StrictKeyExchangeAllowsNothingElseAndRestartsSequenceNumbers) {
    // Both directions restart at 0 after NEWKEYS: the handshake only completes (MACs verified both ways) if the
    // client did so too.
    srv().strict = true;
    handshake();
    send(msg(6));
    EXPECT_EQ(method_of(next(50)), "none");
    EXPECT_EQ(io.disconnects, 0);

    const bytes ignore = [] {
        bytes b{2};
        put_string(b, "x");
        return b;
    }();
    // An IGNORE before the host's KEXINIT.
    fresh();
    srv().strict = true;
    bytes first = srv().packet(ignore);
    const bytes k = srv().kexinit();
    first.insert(first.end(), k.begin(), k.end());
    feed(ident_and(first));
    EXPECT_TRUE(said(ssh::msg::strict_kex_violation));
    EXPECT_EQ(io.disconnects, 1);

    // Between KEXINIT and the reply, and between the reply and NEWKEYS.
    for (int where = 0; where < 2; ++where) {
        fresh();
        srv().strict = true;
        srv().newkeys_apart = true;
        const bytes dh = first_read();
        if (where == 0) send(ignore);
        if (where == 1) {
            feed(srv().kex_reply(client_id, client_kexinit, dh));
            send(ignore);
        }
        EXPECT_TRUE(said(ssh::msg::strict_kex_violation)) << where;
        EXPECT_EQ(io.disconnects, 1) << where;
    }

    // Without strict key exchange the same IGNORE is harmless.
    fresh();
    first = srv().packet(ignore);
    const bytes k2 = srv().kexinit();
    first.insert(first.end(), k2.begin(), k2.end());
    feed(ident_and(first));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(srv().client_ident());
    next(20);
    next(30);
}

TEST_F(Ssh2Hostile, ProtocolViolationsOfTheExchangeAreNamed) {
    // NEWKEYS before any exchange.
    feed(ident_and(srv().packet(msg(21))));
    EXPECT_TRUE(said(ssh::msg::newkeys_outside_exchange));
    EXPECT_EQ(io.disconnects, 1);
    // A second KEXINIT while the first exchange runs is a protocol violation, not an impostor.
    fresh();
    first_read();
    feed(srv().kexinit());
    EXPECT_TRUE(said(ssh::msg::second_kexinit));
    EXPECT_FALSE(said(ssh::msg::bad_host_signature));
    EXPECT_EQ(io.disconnects, 1);
    // The same in the fixed suite.
    s.ssh.ssh_algorithms = 0;
    fresh();
    first_read();
    feed(srv().kexinit());
    EXPECT_TRUE(said(ssh::msg::second_kexinit));
    // A server-started re-exchange after the first one finished is fine.
    s.ssh.ssh_algorithms = 1;
    fresh();
    login();
    feed(srv().kexinit());
    EXPECT_TRUE(ui.messages.empty());
    next(20);
    next(30);
}

TEST_F(Ssh2Hostile, PkOkMustNameTheKeyJustOffered) {
    const auto key = [] {
        bytes b;
        put_string(b, "ssh-rsa");
        put_string(b, "\x01\x00\x01", 3);
        put_string(b, "modulus");
        return b;
    }();
    bytes other = key;
    other.back() ^= 1;
    const struct {
        const char* name;
        const char* alg;
        bytes blob;
        bool signs;
    } rows[] = {
        {"the key offered", "ssh-rsa", key, true},
        {"another key", "ssh-rsa", other, false},
        {"another algorithm", "ssh-ed25519", key, false},
        {"nothing after the type", nullptr, {}, false},
    };
    const test_support::scoped_home no_key_files("/nonexistent-home");
    for (const auto& row : rows) {
        fresh();
        // Counted outside the agent, which goes with the session when the session ends.
        std::size_t signatures = 0;
        eng->agent_factory = [&] {
            auto a = std::make_unique<counting_agent>(signatures);
            a->keys.push_back(key);
            return a;
        };
        handshake();
        send(msg(6));
        next(50);
        send(failure("publickey"));
        EXPECT_EQ(method_of(next(50)), "publickey") << row.name;
        bytes pk_ok{60};
        if (row.alg) {
            put_string(pk_ok, row.alg);
            put_string(pk_ok, row.blob.data(), row.blob.size());
        }
        send(pk_ok);
        EXPECT_EQ(signatures, row.signs ? 1u : 0u) << row.name;
        EXPECT_EQ(said(ssh::msg::pk_ok_mismatch), !row.signs) << row.name;
        EXPECT_EQ(io.disconnects, row.signs ? 0 : 1) << row.name;
    }
}

TEST_F(Ssh2Hostile, BannerControlsNeverReachTheTerminalNorItsAnswersTheHost) {
    const std::string raw = "a\x9b"
                            "6n b\x1b[6n c\xc2\x9b"
                            "6n d\xc3\xa9 e\xe2\x94\x90 f\xff\r\n";
    for (int utf8 = 0; utf8 < 2; ++utf8) {
        s.terminal.utf8 = utf8;
        fresh();
        handshake();
        send(msg(6));
        next(50);
        bytes banner{53};
        put_string(banner, raw);
        put_string(banner, "");
        send(banner);
        EXPECT_EQ(io.delivered, utf8 ? "a?6n b[6n c6n d\xc3\xa9 e\xe2\x94\x90 f?\r\n" : "a?6n b[6n c6n d\xe9 e? f?\r\n")
            << utf8;
        // An answer the emulator might still make goes nowhere before the channel is open.
        const std::uint8_t answer[] = "\x1b[1;1R";
        eng->connection().send_user_data(answer, sizeof answer - 1);
        EXPECT_TRUE(nothing_sent()) << utf8;
    }
    s.terminal.utf8 = 0;
}

TEST_F(Ssh2Hostile, UnknownMessagesAndChannelsOpenedByTheHostAreAnswered) {
    login();
    send(msg(150));
    const std::uint32_t seq = srv().out_seq() - 1;
    const bytes un = next(3);
    ssh::wire_reader r(un.data() + 1, un.size() - 1);
    EXPECT_EQ(*r.u32(), seq);

    for (const char* type : {"x11", "forwarded-tcpip", "auth-agent@openssh.com", "no-such-type"}) {
        bytes open{90};
        put_string(open, type);
        put_u32(open, 42);
        put_u32(open, 1000);
        put_u32(open, 1000);
        send(open);
        const bytes f = next(92);
        ssh::wire_reader o(f.data() + 1, f.size() - 1);
        EXPECT_EQ(*o.u32(), 42u) << type;
        EXPECT_EQ(*o.u32(), 1u) << type;
    }
    EXPECT_EQ(io.disconnects, 0);
    // Messages that need no answer get none.
    for (std::uint8_t t : {2, 3, 4, 81, 82}) {
        bytes m{t};
        put_u32(m, 0);
        put_string(m, "");
        send(m);
    }
    send(channel_msg(96));
    EXPECT_TRUE(nothing_sent());
    EXPECT_EQ(io.disconnects, 0);

    // The fixed legacy suite stays silent.
    s.ssh.ssh_algorithms = 0;
    fresh();
    login();
    send(msg(150));
    EXPECT_TRUE(nothing_sent());
}

// Where a message's form is fixed, a byte after its last field ends the session, naming the message; where hosts may
// add fields, the additions are taken.
TEST_F(Ssh2, MessagesOfFixedFormRefuseATrailingByte) {
    enum stage { exchange, service, signed_on, channel_asked, pty_asked, shell_asked, methods_known };
    struct row {
        const char* name;
        bool negotiated;
        stage at;
        bytes message;  // sent with one byte more
    };
    auto with = [](std::uint8_t type, std::initializer_list<std::string_view> strings) {
        bytes b{type};
        for (std::string_view t : strings) put_string(b, t);
        return b;
    };
    bytes adjust{93};
    put_u32(adjust, 27);
    put_u32(adjust, 100);
    bytes ext{7};
    put_u32(ext, 1);
    put_string(ext, "server-sig-algs");
    put_string(ext, "ssh-ed25519");
    bytes info{60};
    put_string(info, "");
    put_string(info, "");
    put_string(info, "");
    put_u32(info, 1);
    put_string(info, "Code: ");
    info.push_back(1);
    const row rows[] = {
        {"KEXDH_REPLY", false, exchange, {}},
        {"NEWKEYS", false, exchange, msg(21)},
        {"SERVICE_ACCEPT", false, service, with(6, {"ssh-userauth"})},
        {"EXT_INFO", true, service, ext},
        {"USERAUTH_SUCCESS", false, signed_on, msg(52)},
        {"USERAUTH_BANNER", true, methods_known, with(53, {"hello", ""})},
        {"USERAUTH_INFO_REQUEST", true, methods_known, info},
        {"CHANNEL_DATA", false, shell_asked, channel_data("x")},
        {"CHANNEL_EXTENDED_DATA", true, shell_asked, channel_data("x", true)},
        {"CHANNEL_WINDOW_ADJUST", true, shell_asked, adjust},
        {"CHANNEL_EOF", false, shell_asked, channel_msg(96)},
        {"CHANNEL_CLOSE", false, shell_asked, channel_msg(97)},
        {"CHANNEL_OPEN_FAILURE", false, channel_asked,
         [] {
             bytes b = channel_msg(92);
             put_u32(b, 1);
             put_string(b, "no");
             put_string(b, "");
             return b;
         }()},
        {"CHANNEL_SUCCESS", false, pty_asked, channel_msg(99)},
        {"CHANNEL_FAILURE", true, pty_asked, channel_msg(100)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        s.ssh.ssh_algorithms = r.negotiated ? 1 : 0;
        fresh();
        std::uint8_t type = r.message.empty() ? 31 : r.message[0];
        if (r.at == exchange) {
            const bytes dh = first_read();
            if (type == 31) {
                srv().reply_tail = {0};
                feed(srv().kex_reply(client_id, client_kexinit, dh));
            } else {
                srv().newkeys_apart = true;
                feed(srv().kex_reply(client_id, client_kexinit, dh));
                next(21);
            }
        } else {
            handshake();
        }
        if (r.at >= signed_on && r.at != methods_known) {
            send(with(6, {"ssh-userauth"}));
            next(50);
            if (r.negotiated) {
                bytes f{51};
                put_string(f, "password");
                f.push_back(0);
                send(f);
                next(50);
            }
        }
        if (r.at == methods_known) {
            send(with(6, {"ssh-userauth"}));
            next(50);
            bytes f{51};
            put_string(f, "keyboard-interactive");
            f.push_back(0);
            send(f);
            next(50);
        }
        if (r.at >= channel_asked && r.at != methods_known) {
            send(msg(52));
            next(90);
        }
        if (r.at >= pty_asked && r.at != methods_known) {
            send(open_confirmation(7));
            next(98);
        }
        if (r.at == shell_asked) {
            send(channel_msg(99));
            next(98);
        }
        if (type != 31) {
            bytes m = r.message;
            m.push_back(0);
            send(m);
        }
        EXPECT_TRUE(said(ssh::trailing_message(type))) << (ui.messages.empty() ? "" : ui.messages.back());
        EXPECT_EQ(io.disconnects, 1);
        EXPECT_EQ(io.delivered, "");
        EXPECT_EQ(prompts.kbd_calls, 0);
    }
}

// Channel messages are dispatched by the recipient number: ours (27), never the host's own number for the channel
// (7 here) nor one we never gave out.
TEST_F(Ssh2, ChannelMessagesGoOnlyToTheChannelTheirNumberNames) {
    struct row {
        const char* name;
        bool before_confirmation;  // sent while our CHANNEL_OPEN awaits its answer
        bytes (*make)(std::uint32_t recipient);
        const char* effect;  // what the message to our number does: delivered text, or empty
    };
    const row rows[] = {
        {"DATA", false,
         [](std::uint32_t to) {
             bytes b = channel_msg(94, to);
             put_string(b, "out");
             return b;
         },
         "out"},
        {"EXTENDED_DATA", false,
         [](std::uint32_t to) {
             bytes b = channel_msg(95, to);
             put_u32(b, 1);
             put_string(b, "err");
             return b;
         },
         "err"},
        {"WINDOW_ADJUST", false,
         [](std::uint32_t to) {
             bytes b = channel_msg(93, to);
             put_u32(b, 4096);
             return b;
         },
         ""},
        {"EOF", false, [](std::uint32_t to) { return channel_msg(96, to); }, ""},
        {"REQUEST", false,
         [](std::uint32_t to) {
             bytes b = channel_msg(98, to);
             put_string(b, "exit-status");
             b.push_back(0);
             put_u32(b, 0);
             return b;
         },
         ""},
        {"SUCCESS", false, [](std::uint32_t to) { return channel_msg(99, to); }, ""},
        {"CLOSE", false, [](std::uint32_t to) { return channel_msg(97, to); }, nullptr},
        {"FAILURE", false, [](std::uint32_t to) { return channel_msg(100, to); }, nullptr},
        {"OPEN_CONFIRMATION", true,
         [](std::uint32_t to) {
             bytes b = open_confirmation(7);
             crypto::store_be(b.data() + 1, to);
             return b;
         },
         ""},
        {"OPEN_FAILURE", true, [](std::uint32_t to) { return channel_msg(92, to); }, nullptr},
    };
    for (const auto& r : rows) {
        for (const std::uint32_t to : {7u, 28u, 0u, 27u}) {
            SCOPED_TRACE(std::string(r.name) + " to " + std::to_string(to));
            fresh();
            if (r.before_confirmation) {
                handshake();
                send(msg(6));
                next(50);
                send(msg(52));
                next(90);
            } else {
                login();
                send(channel_msg(99));  // the shell granted
            }
            send(r.make(to));
            if (to != 27) {
                EXPECT_TRUE(said(ssh::unknown_channel_message(to)));
                EXPECT_EQ(io.disconnects, 1);
                EXPECT_EQ(io.delivered, "");
            } else if (r.effect) {
                EXPECT_TRUE(ui.messages.empty());
                EXPECT_EQ(io.disconnects, 0);
                EXPECT_EQ(io.delivered, r.effect);
            } else {
                EXPECT_EQ(io.disconnects, 1) << "the channel's end is the session's";
            }
        }
    }
}

TEST_F(Ssh2, SignOnMessagesAfterTheSignOnOpenNothing) {
    // Once signed on, sign-on messages are not awaited: unanswered in the fixed suite, UNIMPLEMENTED in negotiated
    // mode; above all no second session channel.
    for (const bool negotiated : {false, true}) {
        SCOPED_TRACE(negotiated ? "negotiated" : "fixed suite");
        signed_on(negotiated);
        next(90);
        send(open_confirmation(7));
        next(98);
        for (const std::uint8_t type : {52, 6, 60}) {
            send(msg(type));
            if (negotiated) {
                EXPECT_EQ(next(3).size(), 5u) << int(type);
            } else {
                EXPECT_TRUE(nothing_sent()) << int(type);
            }
        }
        EXPECT_EQ(io.disconnects, 0);
        EXPECT_TRUE(ui.messages.empty());
    }
}

TEST_F(Ssh2, SessionChannelNumbersAndWindowsAreTheWrittenOnes) {
    // The fixed suite opens channel 27 with an 8000-byte window and 16384-byte packets; negotiated mode the same
    // number with 2 MiB and 32 KiB. The host's number (7) is the one every later message of ours names.
    for (const bool negotiated : {false, true}) {
        SCOPED_TRACE(negotiated ? "negotiated" : "fixed suite");
        signed_on(negotiated);
        bytes want{90};
        put_string(want, "session");
        put_u32(want, 27);
        put_u32(want, negotiated ? 2097152 : 8000);
        put_u32(want, negotiated ? 32768 : 16384);
        EXPECT_EQ(next(90), want);
        send(open_confirmation(7));
        EXPECT_EQ(crypto::load_be(next(98).data() + 1), 7u) << "pty-req";
        send(channel_msg(99));
        EXPECT_EQ(crypto::load_be(next(98).data() + 1), 7u) << "shell";
        eng->connection().send_user_data(reinterpret_cast<const std::uint8_t*>("ls\r"), 3);
        const bytes typed = next(94);
        bytes data{94};
        put_u32(data, 7);
        put_string(data, "ls\r");
        EXPECT_EQ(typed, data);
        // Just over half the window, in packets the host may send.
        const std::size_t half = negotiated ? 1048577 : 4001;
        for (std::size_t sent = 0; sent < half;) {
            const std::size_t k = std::min<std::size_t>(30000, half - sent);
            send(channel_data(std::string(k, 'x')));
            sent += k;
        }
        EXPECT_EQ(io.delivered.size(), half);
        bytes adjust{93};
        put_u32(adjust, 7);
        put_u32(adjust, std::uint32_t(half));
        EXPECT_EQ(next(93), adjust);
    }
}

TEST_F(Ssh2, MessagesWithRoomForMoreTakeIt) {
    // Each row after the shell is up: a message with fields a host may add, and the session goes on.
    bytes disconnect_text_only{1};
    put_u32(disconnect_text_only, 11);
    put_string(disconnect_text_only, "bye");
    bytes global{80};
    put_string(global, "hostkeys-00@openssh.com");
    global.push_back(0);
    put_string(global, "a key blob");
    bytes request{98};
    put_u32(request, 27);
    put_string(request, "exit-status");
    request.push_back(0);
    put_u32(request, 0);
    bytes reply_with_data{81};
    put_u32(reply_with_data, 5);
    for (const auto& m : {global, request, reply_with_data}) {
        fresh();
        login();
        send(m);
        send(channel_data("still here"));
        EXPECT_EQ(io.delivered, "still here") << int(m[0]);
        EXPECT_EQ(io.disconnects, 0) << int(m[0]);
    }
    // The language tag after a DISCONNECT's text may be missing.
    fresh();
    login();
    send(disconnect_text_only);
    EXPECT_TRUE(said(ssh::disconnect_message(11, text("bye"))));
    // A 60,000-byte reason with controls in it: shown cut to a line's worth, and harmless.
    fresh();
    login();
    bytes long_reason{1};
    put_u32(long_reason, 2);
    put_string(long_reason, std::string(60000, 'A') + "\x1b[2J\x9b" + std::string(100, 'B'));
    put_string(long_reason, "");
    send(long_reason);
    ASSERT_FALSE(ui.messages.empty());
    const std::string& shown = ui.messages.back();
    EXPECT_EQ(shown.rfind("The host closed the session: AAAA", 0), 0u) << shown.substr(0, 80);
    EXPECT_LT(shown.size(), 1200u);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(io.disconnects, 1);
    // Channel-type data after an open confirmation, and a KEXINIT with bytes after its reserved field.
    fresh();
    handshake();
    send(msg(6));
    next(50);
    send(msg(52));
    next(90);
    bytes confirm = open_confirmation(7);
    put_u32(confirm, 1);
    send(confirm);
    next(98);
    EXPECT_EQ(io.disconnects, 0);
    fresh();
    bytes payload{20};
    for (int i = 0; i < 16; ++i) payload.push_back(std::uint8_t(i));
    for (std::string_view l : {"diffie-hellman-group1-sha1", "ssh-dss", "3des-cbc", "3des-cbc", "hmac-sha1",
                               "hmac-sha1", "none", "none", "", ""})
        put_string(payload, l);
    payload.push_back(0);
    put_u32(payload, 0);
    payload.push_back(9);
    bytes first = text(srv().ident + "\r\n");
    const bytes framed = srv().packet(payload);
    first.insert(first.end(), framed.begin(), framed.end());
    feed(first);
    srv().client_ident();
    next(20);
    next(30);
    EXPECT_EQ(io.disconnects, 0);
}

TEST_F(Ssh2Hostile, IdentificationGoesOnConnectInNegotiatedModeOnly) {
    eng->connected();
    EXPECT_EQ(str(io.wire), "SSH-2.0-1.0.00\r\n") << "RFC 4253's line end in negotiated mode";
    handshake();  // the host's line and KEXINIT after ours: no second identification
    EXPECT_EQ(io.disconnects, 0);
    EXPECT_EQ(str(io.wire).find("SSH-2.0", 1), std::string::npos);

    s.ssh.ssh_algorithms = 0;
    fresh();
    eng->connected();
    EXPECT_TRUE(io.wire.empty()) << "the fixed suite waits for the host";
    handshake();
    EXPECT_EQ(str(io.wire).substr(0, 15), "SSH-2.0-1.0.00\n") << "the written single line feed";
}

TEST_F(Ssh2Hostile, TheUserEndingASessionSaysGoodbyeInNegotiatedModeOnly) {
    login();
    eng->goodbye();
    const bytes close = next(97);
    ssh::wire_reader c(close.data() + 1, close.size() - 1);
    EXPECT_EQ(*c.u32(), 7u) << "the host's channel";
    const bytes disc = next(1);
    ssh::wire_reader d(disc.data() + 1, disc.size() - 1);
    EXPECT_EQ(*d.u32(), 11u) << "SSH_DISCONNECT_BY_APPLICATION";
    // Before keys there is nothing to say goodbye with; after sign-on but before the channel, DISCONNECT alone.
    fresh();
    eng->goodbye();
    EXPECT_TRUE(io.wire.empty());
    handshake();
    eng->goodbye();
    next(1);

    s.ssh.ssh_algorithms = 0;
    fresh();
    login();
    eng->goodbye();
    EXPECT_TRUE(nothing_sent()) << "the fixed suite never closes from the client side";
}

TEST_F(Ssh2Hostile, EndingsNameTheirCause) {
    bytes disc{1};
    put_u32(disc, 2);
    put_string(disc, "Too many authentication failures\x1b[31m\n");
    put_string(disc, "");
    for (int mode = 0; mode < 2; ++mode) {
        s.ssh.ssh_algorithms = mode;
        fresh();
        handshake();
        send(disc);
        EXPECT_TRUE(said("The host closed the session: Too many authentication failures[31m (reason 2, protocol "
                         "error)."))
            << (ui.messages.empty() ? "" : ui.messages.back());
        EXPECT_EQ(io.disconnects, 1);
    }
    // A 64 KB reason is cut, not shown whole.
    fresh();
    handshake();
    bytes big{1};
    put_u32(big, 11);
    put_string(big, std::string(60000, 'x'));
    put_string(big, "");
    send(big);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_LT(ui.messages[0].size(), 1200u);

    // The shell refused ends the session (a refused pty does not: see Ssh2.RefusedPtyIsToldAndTheShellRunsWithoutOne).
    fresh();
    login();
    send(channel_msg(100));
    EXPECT_TRUE(said(ssh::msg::shell_refused));
}

// sshd's PermitTTY no or a key's no-pty: the refusal is a notice, the shell is asked for without a terminal, and no
// window-change follows for the pty that does not exist.
TEST_F(Ssh2Hostile, RefusedPtyIsToldAndTheShellRunsWithoutOne) {
    for (const int algorithms : {0, 1}) {
        SCOPED_TRACE(algorithms);
        s.terminal.screen_size = 1;
        signed_on(algorithms == 1);
        std::vector<std::string> notes;
        eng->set_tunnels(nullptr, [&](std::string_view t) { notes.emplace_back(t); });
        next(90);
        send(open_confirmation(7));
        next(98);
        send(channel_msg(100));
        EXPECT_EQ(notes, std::vector<std::string>{std::string(ssh::msg::pty_refused)});
        EXPECT_TRUE(ui.messages.empty()) << "a notice, not a message box";
        EXPECT_EQ(io.disconnects, 0);
        const bytes shell = next(98);
        ASSERT_FALSE(shell.empty());
        ssh::wire_reader r(shell.data() + 1, shell.size() - 1);
        r.u32();
        EXPECT_EQ(*r.text(), "shell");
        send(channel_msg(99));
        eng->connection().set_window_size(30, 100);
        EXPECT_TRUE(nothing_sent()) << "no window-change without a pty";
        send(channel_data("shell without a pty"));
        EXPECT_EQ(io.delivered, "shell without a pty");
    }
    s.ssh.ssh_algorithms = 0;
}

TEST_F(Ssh2Hostile, LargestPacketsSurviveEverySplitOfTheStream) {
    // Two packets of the largest size the engine takes, back to back; before keys, so the split is all that varies.
    // Positions near the start, the seam and the end are all tried, and a stride covers the rest.
    const std::size_t data_len = 65510;  // payload 65519, 4 bytes of padding: 65528 in all, the largest whole one
    const bytes one = srv().packet(channel_data(std::string(data_len, 'a')));
    ASSERT_EQ(one.size(), 65528u);
    bytes stream = one;
    stream.insert(stream.end(), one.begin(), one.end());
    std::vector<std::size_t> cuts;
    for (std::size_t c = 1; c < stream.size(); c += 97) cuts.push_back(c);
    for (std::size_t edge : {std::size_t(0), one.size(), stream.size()})
        for (std::size_t d = 0; d < 40; ++d)
            for (std::size_t c : {edge + d, edge - d})
                if (c > 0 && c < stream.size()) cuts.push_back(c);
    // Signed on and the channel confirmed, all in clear, so the data has its channel.
    bytes id = text("SSH-2.0-x\r\n");
    for (const bytes& m : {msg(52), open_confirmation(7)}) {
        const bytes p = srv().packet(m);
        id.insert(id.end(), p.begin(), p.end());
    }
    for (std::size_t c : cuts) {
        io = recorder();
        io.shown = &ui;
        ui.messages.clear();
        eng = std::make_unique<ssh2_engine>(s, io, ui, prompts);
        io.engine = eng.get();
        for (const auto& [from, len] :
             {std::pair(id.data(), id.size()), {stream.data(), c}, {stream.data() + c, stream.size() - c}}) {
            eng->receive(from, len);
            io.answer();
        }
        ASSERT_EQ(io.delivered.size(), 2 * data_len) << "cut at " << c;
        ASSERT_TRUE(ui.messages.empty()) << "cut at " << c << ": " << ui.messages[0];
    }
}

// The pty request and window-change by mode: the fixed suite keeps 80 x 24 whatever happens; negotiated mode sends
// the width (screen_size 0) or the whole grid (screen_size 1), and later changes of the one that counts.
TEST_F(Ssh2Auth, PtyRequestAndWindowChangeFollowTheScreenSizeSetting) {
    struct row {
        int algorithms, screen_size;
        std::uint32_t pty_columns, pty_rows;
        bool width_told, grid_told;
    } rows[] = {
        {1, 0, 132, 24, true, false},
        {1, 1, 200, 50, false, true},
        {0, 0, 80, 24, false, false},
        {0, 1, 80, 24, false, false},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(testing::Message() << "ssh_algorithms " << c.algorithms << " screen_size " << c.screen_size);
        s.ssh.ssh_algorithms = c.algorithms;
        s.terminal.screen_size = c.screen_size;
        fresh();
        eng->connection().set_columns(132);
        eng->connection().set_window_size(50, 200);
        if (c.algorithms == 1) {
            eng->agent_factory = [] { return std::make_unique<fake_agent>(); };
            to_methods("password");
        } else {
            handshake();
            send(msg(6));
        }
        next(50);
        send(msg(52));
        next(90);
        send(open_confirmation(7));
        const bytes pty = next(98);
        ssh::wire_reader r(pty.data() + 1, pty.size() - 1);
        EXPECT_EQ(*r.u32(), 7u);
        EXPECT_EQ(*r.text(), "pty-req");
        EXPECT_EQ(*r.boolean(), true);
        EXPECT_EQ(*r.text(), "vt220");
        EXPECT_EQ(*r.u32(), c.pty_columns);
        EXPECT_EQ(*r.u32(), c.pty_rows);
        EXPECT_EQ(*r.u32(), 0u);
        EXPECT_EQ(*r.u32(), 0u);
        EXPECT_EQ(*r.text(), "");
        EXPECT_TRUE(r.ok());
        send(channel_msg(99));
        next(98);  // shell

        auto window_change = [&](std::uint32_t columns, std::uint32_t rows_) {
            const bytes wc = next(98);
            ssh::wire_reader w(wc.data() + 1, wc.size() - 1);
            EXPECT_EQ(*w.u32(), 7u);
            EXPECT_EQ(*w.text(), "window-change");
            EXPECT_EQ(*w.boolean(), false);
            EXPECT_EQ(*w.u32(), columns);
            EXPECT_EQ(*w.u32(), rows_);
            EXPECT_EQ(*w.u32(), 0u);
            EXPECT_EQ(*w.u32(), 0u);
            EXPECT_TRUE(w.ok());
            EXPECT_EQ(w.remaining(), 0u);
        };
        eng->connection().set_columns(80);
        if (c.width_told) window_change(80, 24);
        eng->connection().set_window_size(60, 255);
        eng->connection().set_window_size(60, 255);  // unchanged: nothing
        if (c.grid_told) window_change(255, 60);
        EXPECT_TRUE(nothing_sent());
    }
}

// A drag of the window edge through window_pacer into the engine, on a simulated clock: a change every 7 ms for
// 1.5 s. The host hears the first change at once, never two within 100 ms (so at most 10 in any second), and
// the last size within 100 ms of the last change.
TEST_F(Ssh2Auth, WindowChangesArePacedAndTheLastSizeWins) {
    struct sim_timer : session_timer {
        int now = 0, due = -1;
        void start(int ms) override { due = now + ms; }
        void stop() override { due = -1; }
    } timer;
    s.terminal.screen_size = 1;
    to_shell_by_password();

    ssh::window_pacer pacer([this](int rows_, int columns) { eng->connection().set_window_size(rows_, columns); });
    pacer.set_timer(&timer);
    std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> heard;  // time, (columns, rows)
    int last_change = 0;
    std::pair<std::uint32_t, std::uint32_t> last_size;
    for (int t = 0; t <= 2000; ++t) {
        timer.now = t;
        if (timer.due >= 0 && t >= timer.due) {
            timer.due = -1;
            pacer.expired();
        }
        if (t < 1500 && t % 7 == 0) {
            const int rows_ = 25 + t / 7 % 40, columns = 81 + t / 7;
            pacer.change(rows_, columns);
            last_change = t;
            last_size = {std::uint32_t(columns), std::uint32_t(rows_)};
        }
        while (auto p = srv().client_packet()) {
            ssh::wire_reader w(p->data() + 1, p->size() - 1);
            ASSERT_EQ((*p)[0], 98);
            w.u32();
            ASSERT_EQ(*w.text(), "window-change");
            w.boolean();
            const std::uint32_t columns = *w.u32(), rows_ = *w.u32();
            heard.push_back({t, {columns, rows_}});
        }
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().first, 0) << "the first change goes at once";
    EXPECT_EQ(heard.front().second, std::make_pair(81u, 25u));
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_GE(heard[i].first - heard[i - 1].first, 100) << "changes " << i - 1 << " and " << i;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        std::size_t in_second = 0;
        for (const auto& h : heard) in_second += h.first >= heard[i].first && h.first < heard[i].first + 1000;
        EXPECT_LE(in_second, 10u);
    }
    EXPECT_GE(heard.size(), 14u) << "the host keeps up while the drag lasts";
    EXPECT_EQ(heard.back().second, last_size);
    EXPECT_LE(heard.back().first - last_change, 100);
    EXPECT_FALSE(pacer.holding());
}

// Without a timer (tools, tests) the pacer passes every change at once; a change after a quiet interval goes at
// once again.
// The client makes an SSH-2 engine per connection. The session ends from inside the engine's own step (its
// disconnect resets the client there, as the real session does); the next connection must start clean.
TEST(SshClient, EachConnectionGetsAFreshEngineAlsoAfterOneEndedFromInside) {
    connection_profile s;
    s.protocol = TransportKind::Ssh2;
    s.ssh.ssh_default = 0;
    s.ssh.ssh_algorithms = 0;
    s.ssh.ssh_check_host_key = 0;
    struct client_recorder : recorder {
        ssh::ssh_client* client = nullptr;
        void session_disconnect() override {
            ++disconnects;
            client->ssh_reset();
        }
    };
    client_recorder io;
    ui_recorder ui;
    prompt_recorder prompts;
    prompts.accept = false;
    ssh::ssh_client client(s, io, ui, prompts);
    io.client = &client;
    io.shown = &ui;
    auto receive = [&](const bytes& b) {
        client.ssh_receive(b.data(), b.size());
        io.answer();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A host that speaks only SSH-1 ends the connection inside the engine's receive.
        io.wire.clear();
        ui.messages.clear();
        client.ssh_reset();
        client.ssh_target("old.example", 22);
        receive(text("SSH-1.5-old\r\n"));
        EXPECT_EQ(ui.messages, std::vector<std::string>{std::string(ssh::msg::ssh1_only_host)});
        EXPECT_FALSE(client.identification_sent());
        // The next connection goes as far as the keys.
        io.wire.clear();
        client.ssh_reset();
        client.ssh_target("new.example", 22);
        test_server srv(io);
        bytes first = text(srv.ident + "\r\n");
        const bytes k = srv.kexinit();
        first.insert(first.end(), k.begin(), k.end());
        receive(first);
        const std::string id = srv.client_ident().value_or("");
        EXPECT_EQ(id, "SSH-2.0-1.0.00");
        const auto kexinit = srv.client_packet();
        const auto dh = srv.client_packet();
        ASSERT_TRUE(kexinit && dh);
        receive(srv.kex_reply(id, *kexinit, *dh));
        EXPECT_TRUE(client.ssh2_keys_active());
        const auto newkeys = srv.client_packet();
        ASSERT_TRUE(newkeys);
        EXPECT_EQ((*newkeys)[0], 21);
        // The user cancels the sign-on dialog: the session ends from the answer, which the session runs outside
        // the client's own calls. The engine that asked is kept until its answer has returned (ASan sees it).
        srv.take_client_newkeys();
        ASSERT_TRUE(srv.client_packet());  // SERVICE_REQUEST
        receive(srv.packet(msg(6)));
        EXPECT_EQ(prompts.calls, round + 1);
        EXPECT_EQ(io.disconnects, 2 * round + 2);
        EXPECT_FALSE(client.ssh2_keys_active()) << "a fresh engine";
    }
    EXPECT_EQ(io.disconnects, 4);
}

// A call into the connection layer that ends the session (the session resets the client from inside it) still
// finds its engine until it returns (ASan sees it); SSH-1 runs none and SFTP says why.
TEST(SshClient, ACallIntoTheConnectionLayerOutlivesTheSessionEndingInside) {
    connection_profile s;
    s.protocol = TransportKind::Ssh2;
    recorder io;
    ui_recorder ui;
    prompt_recorder prompts;
    ssh::ssh_client client(s, io, ui, prompts);
    int runs = 0;
    EXPECT_TRUE(client.with_ssh2([&](ssh::ssh2_connection& c) {
        ++runs;
        client.ssh_reset();
        EXPECT_TRUE(c.closed()) << "the engine that ended, not yet freed";
        c.keepalive();
    }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(io.wire.empty());

    s.protocol = TransportKind::Ssh1;
    EXPECT_FALSE(client.with_ssh2([&](ssh::ssh2_connection&) { ++runs; }));
    EXPECT_EQ(runs, 1);
    std::string why;
    client.open_sftp({nullptr, [&](std::string_view w) { why = w; }});
    EXPECT_EQ(why, "SFTP needs SSH-2");
}

TEST(WindowPacer, WithoutATimerEveryChangePassesAndAfterAQuietIntervalTheNextGoesAtOnce) {
    std::vector<std::pair<int, int>> out;
    ssh::window_pacer direct([&](int r, int c) { out.push_back({r, c}); });
    direct.change(1, 2);
    direct.change(3, 4);
    EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}));

    struct count_timer : session_timer {
        int starts = 0;
        void start(int ms) override {
            EXPECT_EQ(ms, ssh::window_pacer::interval_ms);
            ++starts;
        }
        void stop() override {}
    } timer;
    out.clear();
    ssh::window_pacer paced([&](int r, int c) { out.push_back({r, c}); });
    paced.set_timer(&timer);
    paced.change(10, 20);
    paced.change(11, 21);
    paced.change(12, 22);
    EXPECT_EQ(out.size(), 1u);
    paced.expired();  // the held change goes and the interval starts again
    EXPECT_EQ(out.back(), std::make_pair(12, 22));
    paced.expired();  // nothing held: the pacer goes quiet
    EXPECT_EQ(out.size(), 2u);
    paced.change(13, 23);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(timer.starts, 3);
}

// Port and agent forwarding over the connection layer, against the scripted host: each channel kind opened,
// windows kept per channel, refusals named, and every tunnel closed before the session on Disconnect.
namespace {

class Ssh2Tunnels : public Ssh2Auth {
protected:
    fwd_fakes::fake_network net;
    std::vector<std::string> notes;
    // The engine's listeners are the network's: the engine goes first.
    void TearDown() override {
        eng.reset();
        Ssh2Auth::TearDown();
    }
    void start(std::string_view forwards, bool agent = false) {
        s.ssh.ssh_forwards = std::string(forwards);
        s.ssh.ssh_agent_forward = agent ? 1 : 0;
        fresh();
        eng->set_tunnels(&net, [this](std::string_view t) { notes.emplace_back(t); });
        to_shell_by_password();
    }
    static bytes data_for(std::uint32_t to, std::string_view d) {
        bytes b = channel_msg(94, to);
        put_string(b, d);
        return b;
    }
    static bytes confirm(std::uint32_t ours, std::uint32_t theirs, std::uint32_t window) {
        bytes b = channel_msg(91, ours);
        put_u32(b, theirs);
        put_u32(b, window);
        put_u32(b, 32768);
        return b;
    }
    static bytes host_open(std::string_view type, std::uint32_t sender, std::string_view address = {},
                           std::uint32_t port = 0) {
        bytes b{90};
        put_string(b, type);
        put_u32(b, sender);
        put_u32(b, 65536);
        put_u32(b, 32768);
        if (!address.empty()) {
            put_string(b, address);
            put_u32(b, port);
            put_string(b, "192.0.2.7");
            put_u32(b, 5555);
        }
        return b;
    }
};

TEST_F(Ssh2Tunnels, LocalForwardOpensDirectTcpipAndKeepsItsOwnWindows) {
    start("L8080:web:80");
    fwd_fakes::fake_stream* p = net.arrive("127.0.0.1 8080");
    const bytes open = next(90);
    ssh::wire_reader r(open.data() + 1, open.size() - 1);
    EXPECT_EQ(*r.text(), "direct-tcpip");
    const std::uint32_t ours = *r.u32();
    EXPECT_NE(ours, 27u);
    EXPECT_EQ(*r.u32(), 512u * 1024) << "the window";
    r.u32();
    EXPECT_EQ(*r.text(), "web");
    EXPECT_EQ(*r.u32(), 80u);
    EXPECT_EQ(*r.text(), "127.0.0.1");
    EXPECT_EQ(*r.u32(), 40000u);
    EXPECT_TRUE(r.at_end());

    send(confirm(ours, 9, 5));
    p->send("hello");
    p->send(" world");
    const bytes d1 = next(94);
    EXPECT_EQ(str(d1).substr(9), "hello") << "the host's window of 5 bytes";
    EXPECT_TRUE(nothing_sent());
    bytes adjust = channel_msg(93, ours);
    put_u32(adjust, 100);
    send(adjust);
    EXPECT_EQ(str(next(94)).substr(9), " world");

    // The host's data reaches the program; the window reopens only by what the program took.
    p->room = 0;
    const std::string piece(30000, 'x');
    for (int i = 0; i < 10; ++i) send(data_for(ours, piece));
    EXPECT_TRUE(nothing_sent()) << "300,000 bytes wait in the link: no WINDOW_ADJUST yet";
    p->drain(1 << 20);
    const bytes more = next(93);
    ssh::wire_reader a(more.data() + 1, more.size() - 1);
    EXPECT_EQ(*a.u32(), 9u);
    EXPECT_EQ(*a.u32(), 300000u);
    EXPECT_EQ(p->rec.outbox.size(), 300000u);
    EXPECT_EQ(io.delivered.find('x'), std::string::npos) << "nothing of the tunnel reaches the terminal";

    // The program leaves: CLOSE; the host's CLOSE ends the row.
    const fwd_fakes::stream_record& seen = p->rec;
    p->program_closed = true;
    p->ev->stream_closed("closed");
    EXPECT_EQ(next(97), channel_msg(97, 9));
    send(channel_msg(97, ours));
    EXPECT_TRUE(seen.destroyed);
    EXPECT_TRUE(notes.empty());
    send(data_for(ours, "late"));
    EXPECT_TRUE(said(ssh::unknown_channel_message(ours))) << "the row is gone";
}

TEST_F(Ssh2Tunnels, RefusalsAreNamedAndTheShellGoesOn) {
    start("L8080:web:80,Lbad");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Forward \"Lbad\" is not used: expected [address:]port:host:hostport");
    net.arrive("127.0.0.1 8080");
    const bytes open = next(90);
    ssh::wire_reader r(open.data() + 1, open.size() - 1);
    r.text();
    const std::uint32_t ours = *r.u32();
    bytes failure = channel_msg(92, ours);
    put_u32(failure, 2);
    put_string(failure, "connect failed: Connection refused");
    put_string(failure, "");
    send(failure);
    EXPECT_EQ(notes.back(),
              "Tunnel 127.0.0.1:8080 -> web:80: the host could not open the channel: connect failed: Connection "
              "refused (reason 2)");
    send(channel_data("still here"));
    EXPECT_EQ(io.delivered, "still here");
    EXPECT_EQ(io.disconnects, 0);
}

TEST_F(Ssh2Tunnels, RemoteForwardIsAskedAndItsChannelsReachHere) {
    start("R9000:127.0.0.1:22");
    const bytes ask = next(80);
    ssh::wire_reader r(ask.data() + 1, ask.size() - 1);
    EXPECT_EQ(*r.text(), "tcpip-forward");
    EXPECT_EQ(*r.boolean(), true);
    EXPECT_EQ(*r.text(), "127.0.0.1");
    EXPECT_EQ(*r.u32(), 9000u);
    eng->connection().keepalive();
    next(80);
    send(msg(81));  // the forward's answer, then the keep-alive's
    send(msg(82));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(eng->connection().tunnels().status().at(0).state, "listening");

    send(host_open("forwarded-tcpip", 5, "127.0.0.1", 9000));
    ASSERT_EQ(net.dialled.size(), 1u);
    EXPECT_EQ(net.dialled[0].first, "127.0.0.1 22");
    EXPECT_TRUE(nothing_sent()) << "confirmed once the local connection is up";
    net.dialled[0].second->ev->stream_connected();
    const bytes ok = next(91);
    ssh::wire_reader c(ok.data() + 1, ok.size() - 1);
    EXPECT_EQ(*c.u32(), 5u);
    const std::uint32_t ours = *c.u32();
    send(data_for(ours, "SSH-2.0-x\r\n"));
    EXPECT_EQ(str(net.dialled[0].second->rec.outbox), "SSH-2.0-x\r\n");

    // A port never asked for, and a kind never accepted.
    send(host_open("forwarded-tcpip", 6, "127.0.0.1", 9001));
    EXPECT_EQ(next(92)[4], 6);
    send(host_open("x11", 7, "127.0.0.1", 6000));
    EXPECT_EQ(next(92)[4], 7);
    EXPECT_EQ(io.disconnects, 0);
}

TEST_F(Ssh2Tunnels, RefusedRemoteForwardIsNamed) {
    start("R9000:127.0.0.1:22");
    next(80);
    send(msg(82));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Tunnel host 127.0.0.1:9000 -> 127.0.0.1:22: the host refused to listen");
}

TEST_F(Ssh2Tunnels, AgentForwardingIsAskedBeforeTheShellAndItsChannelsReachTheAgent) {
    s.ssh.ssh_agent_forward = 1;
    s.ssh.ssh_forwards.clear();
    fresh();
    eng->set_tunnels(&net, [this](std::string_view t) { notes.emplace_back(t); });
    const bytes req = to_channel_by_password();  // the first request on the channel
    ssh::wire_reader r(req.data() + 1, req.size() - 1);
    EXPECT_EQ(*r.u32(), 7u);
    EXPECT_EQ(*r.text(), "auth-agent-req@openssh.com");
    EXPECT_EQ(*r.boolean(), false);
    next(98);  // pty-req
    send(channel_msg(99));
    next(98);  // shell
    send(host_open("auth-agent@openssh.com", 11));
    ASSERT_EQ(net.agents.size(), 1u);
    net.agents[0]->ev->stream_connected();
    EXPECT_EQ(next(91)[4], 11);
}

// A hostile host: data past a tunnel's window is dropped (the link never holds more than the window), and a
// thousand channels opened for a forward are refused past the table's limit, the shell going on.
TEST_F(Ssh2Tunnels, HostileHostStaysBounded) {
    start("R9000:127.0.0.1:22");
    next(80);
    send(msg(81));
    send(host_open("forwarded-tcpip", 5, "127.0.0.1", 9000));
    net.dialled.back().second->ev->stream_connected();
    const bytes ok = next(91);
    ssh::wire_reader c(ok.data() + 1, ok.size() - 1);
    c.u32();
    const std::uint32_t ours = *c.u32();
    fwd_fakes::fake_stream* p = net.dialled.back().second;
    p->room = 0;  // a program that reads nothing
    const std::string piece(32768, 'z');
    for (int i = 0; i < 40; ++i) send(data_for(ours, piece));  // 1.25 MiB against a 512 KiB window
    p->drain(1 << 22);
    EXPECT_EQ(p->rec.outbox.size(), 512u * 1024) << "only what the window allowed";

    int refused = 0, confirmed = 0;
    for (std::uint32_t k = 0; k < 1000; ++k) {
        send(host_open("forwarded-tcpip", 100 + k, "127.0.0.1", 9000));
        if (!net.dialled.empty() && net.dialled.back().second->ev && net.dialled.size() > std::size_t(confirmed + 1)) {
            net.dialled.back().second->ev->stream_connected();
            ++confirmed;
        }
        while (auto pkt = srv().client_packet()) refused += (*pkt)[0] == 92;
    }
    EXPECT_GT(confirmed, 50) << "the table takes channels until it is full";
    EXPECT_LE(confirmed, int(ssh::channel_table::max_channels));
    EXPECT_EQ(refused + confirmed, 1000);
    send(channel_data("shell"));
    EXPECT_EQ(io.delivered, "shell");
    EXPECT_EQ(io.disconnects, 0);
}

TEST_F(Ssh2Tunnels, WithoutForwardsTheHostsChannelsAreRefusedAsBefore) {
    start("");
    send(host_open("forwarded-tcpip", 5, "127.0.0.1", 9000));
    EXPECT_EQ(next(92)[4], 5);
    send(host_open("auth-agent@openssh.com", 6));
    EXPECT_EQ(next(92)[4], 6);
    EXPECT_TRUE(net.listening.empty());
}

// Forwards running are not agent forwarding: the host's agent channel still needs this profile's ssh_agent_forward.
TEST_F(Ssh2Tunnels, AgentChannelsNeedThisProfilesAgentForwardingEvenWithForwardsRunning) {
    start("R9000:127.0.0.1:22");
    next(80);
    send(msg(81));
    send(host_open("auth-agent@openssh.com", 6));
    EXPECT_EQ(next(92)[4], 6);
    EXPECT_TRUE(net.agents.empty()) << "the local agent is never reached";
    EXPECT_EQ(io.disconnects, 0);
}

// A channel type of its own needs no more than a service: the connection walks it at the shell step, Disconnect
// and the end, hands it the host's channels of its type, and gives it the answer to its own global request even
// with a keep-alive asked before it.
struct recording_service final : ssh::channel_service, ssh::channel_handler {
    explicit recording_service(ssh::ssh2_connection& c) : conn(c) {}
    ssh::ssh2_connection& conn;
    std::vector<std::string> turns;
    ssh::channel* row = nullptr;

    void start() override { turns.emplace_back("start"); }
    void close() override {
        turns.emplace_back("close");
        if (row) conn.send_close(*row);
    }
    void stop() override { turns.emplace_back("stop"); }
    bool accepts(std::string_view type) const override { return type == "test@example.org"; }
    void open_from_host(std::string_view, const ssh::host_open& o, ssh::wire_reader& r) override {
        turns.push_back("open " + std::string(r.text().value_or("?")));
        row = conn.host_channel(o, *this, 1000, 1000, 1000);
        if (row) conn.confirm_open(*row);
    }
    void global_answer(bool ok) override { turns.emplace_back(ok ? "granted" : "refused"); }

    void opened(ssh::channel&, ssh::wire_reader&) override {}
    void open_refused(ssh::channel&, std::uint32_t, std::string_view) override {}
    void data(ssh::channel&, std::span<const std::uint8_t> d, std::optional<std::uint32_t>) override {
        turns.push_back("data " + std::string(d.begin(), d.end()));
    }
    void eof(ssh::channel&) override {}
    void closed(ssh::channel&) override {}
    void request(ssh::channel&, std::string_view, bool, ssh::wire_reader&) override {}
    void reply(ssh::channel&, bool) override {}
};

TEST_F(Ssh2Tunnels, AServiceIsWalkedAtEachTurnAndGetsItsChannelsAndItsAnswers) {
    using turns = std::vector<std::string>;
    fresh();
    ssh::ssh2_connection& conn = eng->connection();
    auto& svc = conn.add_service<recording_service>(conn);
    to_channel_by_password();
    EXPECT_TRUE(svc.turns.empty()) << "nothing before the shell is asked for";
    send(channel_msg(99));
    next(98);
    EXPECT_EQ(svc.turns, turns{"start"});

    bytes open = host_open("test@example.org", 12);
    put_string(open, "its own field");
    send(open);
    const bytes ok = next(91);
    ssh::wire_reader r(ok.data() + 1, ok.size() - 1);
    EXPECT_EQ(*r.u32(), 12u);
    const std::uint32_t ours = *r.u32();
    send(data_for(ours, "ping"));
    send(host_open("other@example.org", 13));
    EXPECT_EQ(next(92)[4], 13) << "a type no service takes";

    conn.keepalive();
    next(80);
    ssh::wire_writer w = conn.global_request("test-global@example.org", svc);
    conn.link().send(w);
    next(80);
    send(msg(81));  // the keep-alive's answer
    send(msg(82));  // the service's
    EXPECT_EQ(conn.unanswered_keepalives(), 0);
    EXPECT_EQ(svc.turns, (turns{"start", "open its own field", "data ping", "refused"}));

    eng->goodbye();
    EXPECT_EQ(svc.turns.back(), "close");
    EXPECT_EQ(next(97), channel_msg(97, 12)) << "the service's channel closes before the session's";
    EXPECT_EQ(next(97), channel_msg(97, 7));
    next(1);
    eng->close();
    EXPECT_EQ(svc.turns.back(), "stop");
    EXPECT_EQ(io.disconnects, 0);
}

// SFTP's channel beside the shell: opened once the shell is asked for, its subsystem request, the client's INIT and
// the host's VERSION through it, a refusal named, and the channel closed before the session on Disconnect.
class Ssh2Sftp : public Ssh2Tunnels {
protected:
    sftp::client* ready = nullptr;
    std::vector<std::string> ended;
    std::uint32_t ours = 0;
    void SetUp() override {
        Ssh2Tunnels::SetUp();
        eng->connection().sftp().open(
            {[this](sftp::client& c) { ready = &c; }, [this](std::string_view why) { ended.emplace_back(why); }});
        to_shell_by_password();
        const bytes open = next(90);
        ssh::wire_reader r(open.data() + 1, open.size() - 1);
        EXPECT_EQ(*r.text(), "session");
        ours = *r.u32();
        send(confirm(ours, 11, 1 << 20));
        const bytes req = next(98);
        ssh::wire_reader q(req.data() + 1, req.size() - 1);
        EXPECT_EQ(*q.u32(), 11u);
        EXPECT_EQ(*q.text(), "subsystem");
        EXPECT_TRUE(*q.boolean()) << "the answer is awaited";
        EXPECT_EQ(*q.text(), "sftp");
        EXPECT_TRUE(q.at_end());
    }
    void answer_version() {
        send(channel_msg(99, ours));
        const bytes init = next(94);
        EXPECT_EQ(str(init).substr(9), std::string("\0\0\0\5\1\0\0\0\3", 9)) << "INIT, version 3";
        send(data_for(ours, std::string("\0\0\0\5\2\0\0\0\3", 9)));
    }
};

TEST_F(Ssh2Sftp, TheClientIsReadyAfterTheHostsVersionAndClosesBeforeTheSession) {
    answer_version();
    ASSERT_NE(ready, nullptr);
    EXPECT_TRUE(ready->usable());
    EXPECT_EQ(eng->connection().sftp().client(), ready);
    EXPECT_TRUE(io.delivered.empty()) << "nothing of the SFTP channel reaches the terminal";
    eng->goodbye();
    EXPECT_EQ(next(97), channel_msg(97, 11));
    EXPECT_EQ(next(97), channel_msg(97, 7));
    next(1);
    EXPECT_EQ(ended, std::vector<std::string>{"the session ended"});
}

TEST_F(Ssh2Sftp, ARefusedSubsystemIsNamedAndTheShellGoesOn) {
    send(channel_msg(100, ours));
    EXPECT_EQ(ended, std::vector<std::string>{"the host refused the sftp subsystem"});
    EXPECT_EQ(ready, nullptr);
    EXPECT_EQ(eng->connection().sftp().client(), nullptr);
    send(data_for(27, "still here"));
    EXPECT_NE(io.delivered.find("still here"), std::string::npos);
}

// The SFTP channel lets go after a failure, but its row stays until the host's CLOSE: whatever the host sent before
// it saw ours is dropped, never taken as a message for a channel that is not open, and the shell goes on.
TEST_F(Ssh2Sftp, AFailedChannelDropsWhatWasInFlightUntilTheHostsClose) {
    answer_version();
    ASSERT_NE(ready, nullptr);
    send(data_for(ours, std::string("\0\0\0\1\x65", 5)));  // a STATUS without its request number
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(next(97), channel_msg(97, 11)) << "the failed channel is closed at once";
    EXPECT_EQ(eng->connection().sftp().client(), nullptr);

    bytes stderr_line = channel_msg(95, ours);
    put_u32(stderr_line, 1);
    put_string(stderr_line, "late");
    bytes adjust = channel_msg(93, ours);
    put_u32(adjust, 4096);
    bytes exit_status = channel_msg(98, ours);
    put_string(exit_status, "exit-status");
    exit_status.push_back(1);  // wants a reply
    put_u32(exit_status, 0);
    const bytes in_flight[] = {data_for(ours, std::string("\0\0\0\x0c\x65\0\0\0\x07\0\0\0\0\0\0\0", 17)),
                               stderr_line,
                               adjust,
                               channel_msg(96, ours),
                               exit_status,
                               channel_msg(99, ours)};
    for (const bytes& m : in_flight) send(m);
    EXPECT_EQ(io.disconnects, 0) << io.cause;
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(nothing_sent()) << "nothing more for the closed channel, not even a refusal";
    EXPECT_EQ(ended.size(), 1u) << "the owner heard it once";

    send(channel_msg(97, ours));
    EXPECT_TRUE(nothing_sent()) << "our CLOSE went already";
    send(data_for(27, "shell alive"));
    EXPECT_EQ(io.delivered, "shell alive");
    send(data_for(ours, "later still"));
    EXPECT_TRUE(said(ssh::unknown_channel_message(ours))) << "after CLOSE both ways the number is free";
}

// After a failure the File Transfer window asks again: a new channel opens beside the one still closing, up to the
// bound on failed channels kept, after which the request is refused with its reason.
TEST_F(Ssh2Sftp, ANewChannelOpensAfterAFailure) {
    answer_version();
    std::uint32_t theirs = 11;
    for (std::size_t failures = 1; failures <= 9; ++failures) {
        SCOPED_TRACE(failures);
        send(data_for(ours, std::string("\0\0\0\1\x65", 5)));  // malformed: the channel fails
        EXPECT_EQ(next(97), channel_msg(97, theirs));
        ended.clear();
        ready = nullptr;
        eng->connection().sftp().open(
            {[this](sftp::client& c) { ready = &c; }, [this](std::string_view why) { ended.emplace_back(why); }});
        if (failures > 8) {
            EXPECT_EQ(ended, std::vector<std::string>{"too many SFTP channels failed in this session"});
            EXPECT_TRUE(nothing_sent());
            break;
        }
        EXPECT_TRUE(ended.empty()) << ended.front();
        const bytes open = next(90);
        ASSERT_FALSE(open.empty());
        ssh::wire_reader r(open.data() + 1, open.size() - 1);
        EXPECT_EQ(*r.text(), "session");
        const std::uint32_t next_ours = *r.u32();
        EXPECT_NE(next_ours, ours) << "the failed channel's number is not free before the host's CLOSE";
        send(channel_msg(97, ours));  // the old channel's CLOSE arrives late
        ours = next_ours;
        theirs = 20 + std::uint32_t(failures);
        send(confirm(ours, theirs, 1 << 20));
        next(98);
        send(channel_msg(99, ours));
        next(94);
        send(data_for(ours, std::string("\0\0\0\5\2\0\0\0\3", 9)));
        ASSERT_NE(ready, nullptr);
        EXPECT_EQ(eng->connection().sftp().client(), ready);
    }
    EXPECT_EQ(io.disconnects, 0) << io.cause;
}

// The other ways the SFTP channel ends close it too, and keep its row until the host's answer: a refused subsystem,
// the host's own CLOSE (answered), and a channel let go before the host confirmed it.
TEST_F(Ssh2Sftp, EveryEndingClosesTheChannelBothWays) {
    send(channel_msg(100, ours));
    EXPECT_EQ(next(97), channel_msg(97, 11)) << "a refused subsystem's channel is closed, not left open";
    send(data_for(ours, "\0\0\0\1"));
    send(channel_msg(97, ours));
    EXPECT_EQ(io.disconnects, 0) << io.cause;
    send(data_for(ours, "gone"));
    EXPECT_TRUE(said(ssh::unknown_channel_message(ours)));
}

TEST_F(Ssh2Sftp, TheHostsCloseIsAnsweredAndFreesTheRow) {
    answer_version();
    send(channel_msg(97, ours));
    EXPECT_EQ(next(97), channel_msg(97, 11));
    EXPECT_EQ(ended, std::vector<std::string>{"the host closed the SFTP channel"});
    EXPECT_TRUE(nothing_sent());
    send(data_for(ours, "gone"));
    EXPECT_TRUE(said(ssh::unknown_channel_message(ours)));
}

TEST_F(Ssh2Tunnels, AChannelLetGoWhileOpeningIsClosedOnceConfirmedOrFreedOnARefusal) {
    for (const bool confirmed : {true, false}) {
        start("");
        std::vector<std::string> ends;
        eng->connection().sftp().open({nullptr, [&](std::string_view why) { ends.emplace_back(why); }});
        const bytes open = next(90);
        ssh::wire_reader r(open.data() + 1, open.size() - 1);
        r.text();
        const std::uint32_t ours = *r.u32();
        eng->goodbye();  // Disconnect lets the opening channel go before the host answered
        ASSERT_EQ(ends.size(), 1u);
        while (srv().client_packet()) {
        }
        if (confirmed) {
            send(confirm(ours, 12, 1 << 20));
            EXPECT_EQ(next(97), channel_msg(97, 12)) << "closed as soon as it has a number on the host";
            send(data_for(ours, "in flight"));
            send(channel_msg(97, ours));
        } else {
            bytes failure = channel_msg(92, ours);
            put_u32(failure, 1);
            put_string(failure, "no");
            put_string(failure, "");
            send(failure);
            EXPECT_TRUE(nothing_sent());
        }
        EXPECT_EQ(io.disconnects, 0) << io.cause;
        send(data_for(ours, "gone"));
        EXPECT_TRUE(said(ssh::unknown_channel_message(ours))) << confirmed;
    }
}

// A browser through a dynamic forward opens hundreds of connections: the table grows past its first 64 rows.
TEST_F(Ssh2Tunnels, TwoHundredTunnelChannelsOpenAndCarryData) {
    start("L8080:web:80");
    std::vector<std::pair<std::uint32_t, fwd_fakes::fake_stream*>> links;
    for (int k = 0; k < 200; ++k) {
        fwd_fakes::fake_stream* p = net.arrive("127.0.0.1 8080");
        const bytes open = next(90);
        ASSERT_FALSE(open.empty()) << "connection " << k << " opened no channel";
        ssh::wire_reader r(open.data() + 1, open.size() - 1);
        ASSERT_EQ(*r.text(), "direct-tcpip") << k;
        const std::uint32_t ours = *r.u32();
        send(confirm(ours, 1000 + std::uint32_t(k), 1 << 16));
        links.emplace_back(ours, p);
    }
    std::set<std::uint32_t> numbers;
    for (const auto& l : links) numbers.insert(l.first);
    EXPECT_EQ(numbers.size(), 200u);
    for (const std::size_t k : {std::size_t(63), std::size_t(64), std::size_t(199)}) {
        links[k].second->send("to " + std::to_string(k));
        const bytes d = next(94);
        ssh::wire_reader r(d.data() + 1, d.size() - 1);
        EXPECT_EQ(*r.u32(), 1000 + k);
        const auto got = *r.string();
        EXPECT_EQ(std::string(got.begin(), got.end()), "to " + std::to_string(k));
        send(data_for(links[k].first, "from " + std::to_string(k)));
        links[k].second->drain(1 << 10);
        EXPECT_EQ(std::string(links[k].second->rec.outbox.begin(), links[k].second->rec.outbox.end()),
                  "from " + std::to_string(k));
    }
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(io.disconnects, 0);
}

TEST_F(Ssh2Tunnels, DisconnectClosesEachTunnelThenTheSession) {
    start("L8080:web:80");
    net.arrive("127.0.0.1 8080");
    const bytes open = next(90);
    ssh::wire_reader r(open.data() + 1, open.size() - 1);
    r.text();
    send(confirm(*r.u32(), 9, 1000));
    eng->goodbye();
    EXPECT_EQ(next(97), channel_msg(97, 9));
    EXPECT_EQ(next(97), channel_msg(97, 7));
    next(1);
    EXPECT_TRUE(net.listening.empty()) << "the listener closed";
}

}  // namespace
