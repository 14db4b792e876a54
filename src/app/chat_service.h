// The whole server as both programs run it: database, engine, and the two ports wired.
#pragma once

#include <memory>
#include <string>

#include "commands/command_table.h"
#include "commands/prase_action.h"
#include "commands/request_metrics.h"
#include "engine/refusal_metrics.h"
#include "net/proxy_protocol_gate.h"
#include "net/server.h"
#include "http/action_words.h"
#include "http/get_file.h"
#include "http/listen_connection.h"
#include "http/request_parser.h"
#include "http/metrics_port.h"
#include "http/metrics_text.h"
#include "http/send_port.h"
#include "store/data_module.h"
#include "store/log.h"
#include "store/open_database.h"
#include "store/settings.h"

namespace app {

class ChatService {
public:
    ChatService(net::ServerOptions options, engine::EngineView& view,
                store::SettingsStore settings = store::userSettings())
        : m_settings(std::move(settings)),
          m_database(store::openDatabase(m_settings, engine::noticesOn(view))),
          m_server(std::move(options), view, *m_database, m_settings),
          m_listenPort(m_server.pools().workers(), listenOptionsOf(m_server), &m_server.unadmitted()),
          m_sendPort(sendPartsOf(m_server)),
          m_proxyGate(m_server.options().proxyProtocol, m_server.options().trustedProxies,
                      http::ListenOptions{}.readDeadline),
          m_tls(tlsFrontOf(m_server)) {
        // A command word routed twice stops the program here, not at the first request.
        commands::commandTable();
        // Every label a scrape shows is there from the start, at zero.
        commands::registerRequestWords();
        engine::registerRefusalNames();
        // What the database refused goes to the error log, so a failed start can be explained.
        m_database->setErrorReporter([](const std::string& message) { store::logLine(message, store::LogKind::Error); });
        store::setLogFailureReporter([&view](const std::string& reason) { view.addInfoLine(reason); });
        m_listenPort.setTemplateFolder([this] { return m_server.rooms().templateFolder(); });
        m_listenPort.setRequestHandler([this](http::Connection& connection, const std::string& params) {
            commands::PraseAction(m_server, connection, params);
        });
        m_listenPort.setFileHandler([this](http::Connection& connection, const std::string& params) {
            commands::countRequest("/getfile");
            http::getFileAction(connection, http::splitActionWords(http::GetParam(params, "action")),
                                m_server.rooms().templateFolder());
        });
        m_listenPort.setPushHandler([this](asio::ip::tcp::socket socket, std::string request, std::string address) {
            m_sendPort.acceptWithRequest(std::move(socket), std::move(request), std::move(address));
        });
        // A balancer's PROXY header comes before the TLS handshake, and both before the request.
        m_server.setListenHandler([this](net::AcceptedSocket socket) {
            const std::optional<asio::ip::address> peer = socket.peer();
            if (!peer) return;
            // Neither a header nor a handshake to wait for: the request may be answered
            // without the connection ever entering the I/O loop.
            if (!m_tls && !m_proxyGate.expectsHeaderFrom(*peer)) return m_listenPort.accept(std::move(socket), *peer);
            m_proxyGate.admit(std::move(socket), [this](asio::ip::tcp::socket admitted, asio::ip::address peer) {
                throughTls(std::move(admitted), peer, [this](asio::ip::tcp::socket plain, asio::ip::address client) {
                    m_listenPort.accept(std::move(plain), client);
                });
            });
        });
        m_server.setSendHandler([this](asio::ip::tcp::socket socket) {
            m_proxyGate.admit(std::move(socket), [this](asio::ip::tcp::socket admitted, asio::ip::address peer) {
                throughTls(std::move(admitted), peer, [this](asio::ip::tcp::socket plain, asio::ip::address client) {
                    m_sendPort.accept(std::move(plain), client);
                });
            });
        });
        m_listenPort.setEventsHandler([this](asio::ip::tcp::socket socket, std::string request, std::string address) {
            m_sendPort.acceptEvents(std::move(socket), std::move(request), std::move(address));
        });
    }

    ~ChatService() {
        m_metrics.reset();
        // The pools' tasks point at the ports: they end before the ports are destroyed.
        m_server.shutdown();
        store::setLogFailureReporter({});
    }
    ChatService(const ChatService&) = delete;
    ChatService& operator=(const ChatService&) = delete;

    net::Server& server() { return m_server; }
    store::TDataMdl& database() { return *m_database; }

    // The figures and the health answer on an address of their own; off until called.
    // Throws std::runtime_error when that address cannot be had.
    void openMetrics(const asio::ip::tcp::endpoint& endpoint) {
        http::MetricsHandlers handlers;
        handlers.metrics = [this] { return http::renderMetrics(base::metrics(), http::liveFiguresOf(m_server.rooms())); };
        handlers.healthy = [this] {
            return m_server.rooms().isRunning() && m_server.rooms().healthy() && m_server.listenPort() != 0 &&
                   m_server.sendPort() != 0 && m_database->HasRows("SELECT 1");
        };
        handlers.slowWork = [this](std::function<void()> work) { asio::post(m_server.pools().slow(), std::move(work)); };
        m_metrics = std::make_unique<http::MetricsPort>(m_server.pools().io(), std::move(handlers));
        m_metrics->open(endpoint);
    }
    unsigned short metricsPort() const { return m_metrics ? m_metrics->port() : 0; }

    // The certificate and key read again for the connections that come next (SIGHUP);
    // false with the reason when they cannot be used, the old ones kept.
    bool reloadTls(std::string& error) {
        if (!m_tls) {
            error = "the server speaks no TLS";
            return false;
        }
        return m_tls->reload(error);
    }

private:
    static std::unique_ptr<net::TlsFront> tlsFrontOf(net::Server& server) {
        const net::ServerOptions& options = server.options();
        if (!options.tls) return nullptr;
        return std::make_unique<net::TlsFront>(server.pools().io(), *options.tls, options.tlsHandshakeDeadline);
    }

    void throughTls(asio::ip::tcp::socket socket, asio::ip::address peer, net::TlsFront::Next next) {
        if (!m_tls) return next(std::move(socket), peer);
        // A handshake costs more than a request: one address's cap on connections still
        // opening holds for it too (a proxy's connections excepted, as at the ports).
        engine::UnadmittedConnections::Slot slot;
        if (!net::isTrustedProxy(&m_server.options().trustedProxies, peer) &&
            !(slot = m_server.unadmitted().tryEnter(peer.to_string()))) {
            asio::error_code ignored;
            socket.close(ignored);
            return;
        }
        m_tls->admit(std::move(socket), peer, std::move(next), std::move(slot));
    }

    static http::ListenOptions listenOptionsOf(const net::Server& server) {
        http::ListenOptions options;
        options.trustedProxies = &server.options().trustedProxies;
        return options;
    }
    static http::SendParts sendPartsOf(net::Server& server) {
        return {server.rooms(),        server.membership(),  server.database(),
                server.passwordBudget(), server.passwordQueue(), server.unadmitted(),
                server.pools().writeTurns(), server.pools().slow(), server.options().streamQueueCap,
                &server.options().trustedProxies, std::chrono::seconds(server.options().resumeGraceSeconds)};
    }

    store::SettingsStore m_settings;
    std::unique_ptr<store::TDataMdl> m_database;
    net::Server m_server;
    http::ListenPort m_listenPort;
    http::SendPort m_sendPort;
    net::ProxyProtocolGate m_proxyGate;
    std::unique_ptr<net::TlsFront> m_tls;  // none: plain HTTP
    std::unique_ptr<http::MetricsPort> m_metrics;  // closes before the server stops
};

}  // namespace app
