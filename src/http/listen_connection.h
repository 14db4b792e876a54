// The listen port: reads one request per accepted connection; answers a file where it
// was read and everything else on a worker.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/unadmitted_connections.h"
#include "http/connection.h"
#include "http/request_reader.h"
#include "net/accepted_socket.h"
#include "net/trusted_proxies.h"

namespace http {

// Answers one request, given its parameter text (later the command handler).
using RequestHandler = std::function<void(Connection& connection, const std::string& params)>;
using FolderProvider = std::function<std::filesystem::path()>;
// Takes over a connection whose request opens a push stream (GET /push), with the
// chatter's address its request gave; runs on a worker.
using PushHandler = std::function<void(asio::ip::tcp::socket socket, std::string request, std::string address)>;

// A GET of the path /push, with or without a query.
bool isPushRequest(std::string_view request);
// A GET of the path /events, with or without a query.
bool isEventsRequest(std::string_view request);

struct ListenOptions {
    // A connection that has sent nothing by then is closed without an answer; what has
    // arrived of an unfinished request by then is answered as it is.
    std::chrono::milliseconds readDeadline{6000};
    // A write the peer takes nothing of for this long fails and ends the answer.
    std::chrono::milliseconds writeTimeout{6000};
    RequestLimits limits;
    // Whose X-Forwarded-For names the chatter; none: the connection's address is the chatter's.
    // Must outlive the port.
    const net::TrustedProxies* trustedProxies = nullptr;
};

// After reading: trim the request, parse it, refuse it when it names no action, else hand
// it to the handler; then close. A failure costs only this connection.
void ServeConnection(Connection& connection, std::string_view request, const RequestHandler& handler);

// The same for a request already reduced to its parameter text.
void ServeParams(Connection& connection, const std::string& params, const RequestHandler& handler);

// Serves /getfile from the folder and refuses every other command; for use until the
// command handler is wired in.
RequestHandler fileOnlyHandler(FolderProvider folder);

class ListenPort {
public:
    // Requests are answered on `workers`, which must outlive every accepted connection,
    // as must `unadmitted` (none: no cap on connections still sending their request).
    explicit ListenPort(asio::thread_pool& workers, ListenOptions options = {},
                        engine::UnadmittedConnections* unadmitted = nullptr);

    // These take effect for connections accepted afterwards. Without a request handler,
    // fileOnlyHandler over the template folder answers.
    void setRequestHandler(RequestHandler handler);
    // Default: the program's folder + "html".
    void setTemplateFolder(FolderProvider folder);
    std::filesystem::path templateFolder() const;
    // Answers /getfile on the I/O thread that read the request, so it must never wait.
    // Default: fileOnlyHandler over the template folder.
    void setFileHandler(RequestHandler handler);
    // Push streams on this port's own origin; without a handler /push is an ordinary request.
    void setPushHandler(PushHandler handler);
    // Event streams (GET /events); without a handler /events is an ordinary request.
    void setEventsHandler(PushHandler handler);

    // Called on an accepting (or I/O) thread for each connection; never waits. The request
    // is read right there when it has arrived with the connection, else on the I/O threads;
    // a file is answered where its request was read, everything else on a worker.
    // A connection not yet in the I/O loop enters it only when it must wait.
    void accept(asio::ip::tcp::socket socket);
    void accept(net::AcceptedSocket socket);
    // The same for a connection that stands for another address (a PROXY header's client).
    void accept(asio::ip::tcp::socket socket, const asio::ip::address& peer);
    void accept(net::AcceptedSocket socket, const asio::ip::address& peer);

    struct Handlers {
        RequestHandler handler;
        RequestHandler files;
        FolderProvider folder;
        PushHandler push;
        PushHandler events;
    };

private:
    std::shared_ptr<const Handlers> handlers() const;
    void publish();  // with m_mutex held

    asio::thread_pool& m_workers;
    ListenOptions m_options;
    engine::UnadmittedConnections* m_unadmitted;
    mutable std::mutex m_mutex;
    RequestHandler m_handler;
    RequestHandler m_files;
    FolderProvider m_folder;
    PushHandler m_push;
    PushHandler m_events;
    // What accepted connections use; replaced whole, so a connection keeps the set it began with.
    std::shared_ptr<const Handlers> m_handlers;
};

}  // namespace http
