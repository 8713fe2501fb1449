// A file server's whole HTTP answer, as the real downloader receives it: the
// input scripts what a peer on the loopback answers to each request (status
// line, Location, Connection and other headers, a body framed by an exact,
// lying, doubled or oddly written Content-Length, chunked whole or cut, or
// ended by closing) and how it writes it (in pieces, then keeping, closing or
// resetting the connection). Every request lands on that peer: it is the
// application's HTTP proxy, and connections that Qt makes past the proxy
// (loopback hosts, names it resolves itself) are sent to it as well
// (LoopbackOnly.h), so a fuzzed Location reaches nothing else.
//
// Properties, after every input: exactly one finished(); a success leaves
// exactly the final file, with exactly the body of the answer to the last
// request, which is a 200 whose body is whole and well framed, and no error
// text; a failure leaves no file at all and at least one error text.
// Rejecting (the valid-* seeds): the download fails, or its first request did
// not come through the proxy.
//
// Set aside, as the downloader cannot tell them from whole bodies (the
// archive's digest rejects them later):
// - A chunked body that the peer cuts at a chunk boundary (every chunk before
//   the cut whole, the last chunk "0" missing) and then closes or resets may
//   be saved as the chunks that came: Qt 5.15 sometimes ends such a reply
//   without an error when the process is starved of CPU, and its signals,
//   attributes and headers are then those of a whole chunked reply. A cut
//   anywhere else in a chunked body must fail.
// - A body without any length that the peer ends with a reset may be saved
//   as far as it came.
// Chunk-size lines are well formed and never lie: Qt reads
// a line that is no hexadecimal number as 0, the last chunk, and skips the two
// bytes after a chunk's data without looking at them, so such a body ends
// early or shorter with no error, and nothing in the reply shows it. So
// nothing follows a cut chunked body.
#include "core/firmware/impl/BasicDownloader.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/LoopbackOnly.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using core::impl::BasicDownloader;

namespace {

constexpr int kMaxAnswers = 8;
// Above Qt's 50 redirects, so that a loop meets Qt's own limit.
constexpr int kMaxRequests = 60;
constexpr auto kStartUrl = "http://firmware.test/images/fw.zip";

enum class End { Keep, Close, Reset };
// What a download that ends with this answer may save.
enum class Expect {
    Body,       // exactly `body`
    Prefix,     // the start of `body` (a reset without a length: set aside above)
    CutAtChunk, // exactly `body`, the chunks that came before a close (set aside above)
    Never,      // nothing: the body is cut, or its framing is invalid
};

struct Answer {
    int status = 0;
    QByteArray wire;
    std::vector<QByteArray> segments; // `wire`, written one piece per turn of the event loop
    bool slow = false;                // a millisecond between the pieces
    End end = End::Close;
    Expect expect = Expect::Never;
    QByteArray body;
    QByteArray framing; // for the report of a broken property
};

struct Script {
    bool https = false;
    bool repeatLast = false;
    std::vector<Answer> answers;
};

// The peer: answers the n-th request with the n-th answer (the last one again
// when repeatLast, else refuses by closing), one request at a time per
// connection. It runs on a thread of its own, as a server would, so that it
// writes while the downloader reads; its journal is read under the lock.
class Peer
{
public:
    Peer()
    {
        _thread.start();
        _context.moveToThread(&_thread);
        _run([this] {
            _ipv4 = new QTcpServer(&_context);
            _ipv6 = new QTcpServer(&_context);
            // The IPv6 loopback may be missing; LoopbackOnly then maps IPv6 onto IPv4.
            _ipv6->listen(QHostAddress::LocalHostIPv6);
            _ipv4->listen(QHostAddress::LocalHost);
            for (QTcpServer* server : {_ipv4, _ipv6})
                QObject::connect(server, &QTcpServer::newConnection, server, [this, server] { _accept(*server); });
        });
    }
    bool listening() const { return _ipv4->isListening(); }
    uint16_t ipv4Port() const { return _ipv4->serverPort(); }
    uint16_t ipv6Port() const { return _ipv6->isListening() ? _ipv6->serverPort() : 0; }

    void start(const Script* script)
    {
        _run([this, script] {
            _script = script;
            QMutexLocker lock(&_lock);
            _final = -1;
            _requestLines.clear();
        });
    }
    void stop()
    {
        _run([this] {
            for (auto& connection : _connections) {
                QTcpSocket* socket = connection->socket;
                socket->disconnect();
                socket->abort();
                delete socket;
            }
            _connections.clear();
            _script = nullptr;
        });
    }
    // The answer given to the last request; -1 when it got none.
    int finalAnswer() const
    {
        QMutexLocker lock(&_lock);
        return _final;
    }
    QList<QByteArray> requestLines() const
    {
        QMutexLocker lock(&_lock);
        return _requestLines;
    }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QByteArray pending;
        bool answering = false;
        bool closed = false;
    };

    template <typename Work>
    void _run(Work work)
    {
        QMetaObject::invokeMethod(&_context, work, Qt::BlockingQueuedConnection);
    }

    void _accept(QTcpServer& server)
    {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto connection = std::make_unique<Connection>();
            connection->socket = socket;
            Connection* raw = connection.get();
            _connections.push_back(std::move(connection));
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] {
                raw->pending += raw->socket->readAll();
                _takeRequests(*raw);
            });
        }
    }

    void _takeRequests(Connection& connection)
    {
        while (_script && !connection.answering && !connection.closed) {
            const int headEnd = connection.pending.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (connection.pending.size() > 65536)
                    _close(connection, End::Reset);
                return;
            }
            const QByteArray head = connection.pending.left(headEnd);
            connection.pending.remove(0, headEnd + 4);
            int index = -1;
            {
                QMutexLocker lock(&_lock);
                _requestLines << head.left(head.indexOf("\r\n"));
                const int number = _requestLines.size() - 1;
                const int count = int(_script->answers.size());
                index = number < count ? number : (_script->repeatLast ? count - 1 : -1);
                if (number >= kMaxRequests)
                    index = -1;
                _final = index;
            }
            if (index < 0) {
                _close(connection, End::Close);
                return;
            }
            connection.answering = true;
            _write(connection, _script->answers[size_t(index)], 0);
        }
    }

    void _write(Connection& connection, const Answer& answer, size_t segment)
    {
        connection.socket->write(answer.segments[segment]);
        if (segment + 1 < answer.segments.size()) {
            Connection* raw = &connection;
            QTimer::singleShot(answer.slow ? 1 : 0, connection.socket,
                               [this, raw, &answer, segment] { _write(*raw, answer, segment + 1); });
            return;
        }
        connection.answering = false;
        if (answer.end != End::Keep) {
            _close(connection, answer.end);
            return;
        }
        _takeRequests(connection);
    }

    void _close(Connection& connection, End end)
    {
        connection.closed = true;
        if (end == End::Reset) {
            connection.socket->flush();
            const linger hard{1, 0};
            ::setsockopt(int(connection.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            connection.socket->abort();
        } else {
            connection.socket->disconnectFromHost();
        }
    }

    QThread _thread;
    QObject _context; // lives on _thread, as does everything below; the main thread reads what the lock guards
    QTcpServer* _ipv4 = nullptr;
    QTcpServer* _ipv6 = nullptr;
    std::vector<std::unique_ptr<Connection>> _connections;
    const Script* _script = nullptr;
    mutable QMutex _lock;
    int _final = -1;
    QList<QByteArray> _requestLines;
};

QByteArray lineSafe(QByteArray bytes)
{
    bytes.replace('\r', '?');
    bytes.replace('\n', '?');
    return bytes;
}

constexpr int kMaxBody = 131073;

// Bytes that differ from one answer to the next; made once, as the loop costs
// more than the download under the sanitizers.
QByteArray patternBody(int size, int seed)
{
    static const QByteArray pattern = [] {
        QByteArray bytes(kMaxBody + 1024, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + (i >> 9)) & 0xff);
        return bytes;
    }();
    return pattern.mid(seed % 1024, size);
}

int twoBytes(fuzz::Input& in)
{
    const int high = in.byte();
    return (high << 8) | in.byte();
}

QByteArray statusLine(fuzz::Input& in, int* status)
{
    static const int statuses[] = {200, 200, 200, 200, 200, 200, 301, 302, 303, 307, 308, 300,
                                   204, 206, 304, 100, 101, 401, 407, 404, 500, 203, 0};
    static const char* const versions[]
        = {"HTTP/1.1", "HTTP/1.1", "HTTP/1.0", "HTTP/1.2", "HTTP/2.0", "HTTP/0.9", "http/1.1", "HTTP/1.1 ", "HTTP/11"};
    *status = statuses[in.byte() % std::size(statuses)];
    if (*status == 0)
        *status = 100 + twoBytes(in) % 900;
    QByteArray line = versions[in.byte() % std::size(versions)];
    line += ' ' + QByteArray::number(*status);
    switch (in.byte() % 4) {
    case 0:
        line += *status == 200 ? " OK" : " Status";
        break;
    case 1:
        line += ' ';
        break;
    case 2:
        break;
    default:
        line += ' ' + lineSafe(in.chunk(40));
    }
    return line;
}

QByteArray location(fuzz::Input& in, int index)
{
    static const char* const hosts[] = {"127.0.0.1:22",
                                        "localhost:631",
                                        "[::1]:80",
                                        "127.0.0.2",
                                        "10.0.0.1:8080",
                                        "169.254.169.254",
                                        "0.0.0.0",
                                        "localhost.example",
                                        "example.com:443",
                                        "[::ffff:127.0.0.1]:25",
                                        "user:secret@mirror.test",
                                        "mirror.test:0",
                                        "mirror.test:99999",
                                        "%31%32%37.0.0.1",
                                        "[2001:db8::1]"};
    static const char* const others[]
        = {"ftp://mirror.test/fw.zip", "file:///etc/passwd",        "data:,hello",       "javascript:alert(1)",
           "gopher://mirror.test/",    "HTTP://mirror.test/fw.zip", "ws://mirror.test/", "qrc:/fw.zip"};
    const QByteArray hop = "/images/hop-" + QByteArray::number(index) + ".zip";
    switch (in.byte() % 11) {
    case 0:
    case 1:
        return {};
    case 2:
        return hop;
    case 3:
        return kStartUrl;
    case 4:
        return QByteArray("http://") + hosts[in.byte() % std::size(hosts)] + hop;
    case 5:
        return "https://firmware.test" + hop;
    case 6:
        return others[in.byte() % std::size(others)];
    case 7:
        return "//mirror.test" + hop;
    case 8:
        return lineSafe(in.chunk(80));
    case 9:
        return " ";
    default:
        return hop.mid(8);
    }
}

// Header lines that never touch the framing: those the harness decides are
// renamed, and none folds onto the line before.
QByteArray extraHeader(fuzz::Input& in)
{
    static const char* const names[] = {"Content-Type",
                                        "Content-Disposition",
                                        "Content-Encoding",
                                        "Set-Cookie",
                                        "Retry-After",
                                        "Proxy-Connection",
                                        "Keep-Alive",
                                        "Upgrade",
                                        "Trailer",
                                        "WWW-Authenticate",
                                        "Proxy-Authenticate",
                                        "Content-Range",
                                        "Alt-Svc",
                                        "Strict-Transport-Security",
                                        nullptr};
    const char* chosen = names[in.byte() % std::size(names)];
    QByteArray name = chosen ? QByteArray(chosen) : lineSafe(in.chunk(20)).replace(':', '-');
    QByteArray value = lineSafe(in.chunk(40));
    name = name.trimmed();
    const QByteArray lower = name.toLower();
    if (name.isEmpty() || lower == "content-length" || lower == "transfer-encoding" || lower == "connection"
        || lower == "location")
        name.prepend("X-");
    return name + ": " + value;
}

struct Chunked {
    QByteArray encoded;
    int terminatorAt = 0; // where the last chunk ("0") begins
    int trailersAt = 0;   // where the line of the last chunk ends: the body is whole from here
    // Where each chunk begins, the last one's too, with the body's bytes before it.
    std::vector<std::pair<int, int>> boundaries;
};

Chunked chunkedEncoding(const QByteArray& body, fuzz::Input& in)
{
    const int pieces = 1 + in.byte() % 6;
    const uint8_t style = in.byte();
    Chunked out;
    int offset = 0;
    for (int piece = 0; piece < pieces && offset < body.size(); ++piece) {
        const int left = body.size() - offset;
        // Never 0 before the end: a chunk of 0 ends the body.
        const int size = piece == pieces - 1 ? left : 1 + in.byte() * left / 256;
        out.boundaries.emplace_back(out.encoded.size(), offset);
        QByteArray sizeText = QByteArray::number(size, 16);
        if (style & 1)
            sizeText = sizeText.toUpper();
        if (style & 2)
            sizeText.prepend("00");
        if (style & 4)
            sizeText += ";name=value";
        out.encoded += sizeText + "\r\n" + body.mid(offset, size) + "\r\n";
        offset += size;
    }
    out.terminatorAt = out.encoded.size();
    out.boundaries.emplace_back(out.terminatorAt, body.size());
    out.encoded += style & 2 ? "000" : "0";
    if (style & 8)
        out.encoded += ";end";
    out.encoded += "\r\n";
    out.trailersAt = out.encoded.size();
    static const char* const trailers[] = {"", "X-Checksum: 0\r\n", "Content-Length: 1\r\n", "Expires: 0\r\n"};
    out.encoded += trailers[(style >> 4) % 4];
    out.encoded += "\r\n";
    return out;
}

// The framing headers and the bytes after the head; sets what may be saved.
// True when the message ends where its framing says, so that bytes added
// after it stay out of the body.
bool frame(fuzz::Input& in, Answer& answer, QList<QByteArray>& headers, QByteArray* content)
{
    // Around the sizes of Qt's buffers and of the downloader's reads.
    static const int sizes[]
        = {0, 1, 2, 5, 13, 100, 512, 1000, 4095, 4096, 16383, 16385, 65535, 65536, 65537, kMaxBody};
    const int framing = in.byte() % 9;
    const int length = sizes[in.byte() % std::size(sizes)];
    answer.body = patternBody(length, answer.status);
    const QByteArray number = QByteArray::number(length);
    answer.expect = Expect::Body;
    switch (framing) {
    case 0:
    case 1:
        answer.framing = "exact length";
        headers << "Content-Length: " + number;
        *content = answer.body;
        return true;
    case 2: {
        answer.framing = "chunked";
        headers << "Transfer-Encoding: " + QByteArray(in.byte() & 1 ? "Chunked" : "chunked");
        *content = chunkedEncoding(answer.body, in).encoded;
        return true;
    }
    case 3: {
        answer.framing = "chunked, cut";
        headers << "Transfer-Encoding: chunked";
        const Chunked chunked = chunkedEncoding(answer.body, in);
        int cut = 0;
        switch (in.byte() % 4) {
        case 0: // the chunks before a boundary whole, the rest missing
            cut = chunked.boundaries[in.byte() % chunked.boundaries.size()].first;
            break;
        case 1: // everything but the final line end
            cut = chunked.encoded.size() - 2;
            break;
        default:
            cut = twoBytes(in) % chunked.encoded.size();
        }
        *content = chunked.encoded.left(cut);
        answer.expect = Expect::Never;
        // Only the trailers cut: the body is whole.
        if (cut >= chunked.trailersAt)
            answer.expect = Expect::Body;
        for (const auto& [at, bytesBefore] : chunked.boundaries) {
            if (cut == at) {
                answer.expect = Expect::CutAtChunk;
                answer.body = answer.body.left(bytesBefore);
            }
        }
        return false;
    }
    case 4:
        answer.framing = "no length";
        *content = answer.body;
        // Decided with the end below.
        return false;
    case 5: {
        answer.framing = "lying length";
        static const qint64 deltas[] = {-1,
                                        1,
                                        2,
                                        1000,
                                        65536,
                                        -kMaxBody,
                                        -150,
                                        qint64(1) << 31,
                                        qint64(1) << 40,
                                        std::numeric_limits<qint64>::max()};
        const qint64 wanted = in.byte();
        qint64 declared = length;
        const qint64 delta = deltas[wanted % std::size(deltas)];
        declared = delta > 0 && declared > std::numeric_limits<qint64>::max() - delta
            ? std::numeric_limits<qint64>::max()
            : std::max<qint64>(0, declared + delta);
        if (declared == length)
            declared = length + 1;
        headers << "Content-Length: " + QByteArray::number(declared);
        *content = answer.body;
        if (declared < length)
            answer.body = answer.body.left(int(declared));
        else
            answer.expect = Expect::Never;
        return false;
    }
    case 6: {
        answer.framing = "two lengths";
        const uint8_t choice = in.byte();
        const QByteArray other = choice & 1 ? number : QByteArray::number(length + 1 + (choice >> 2));
        headers << "Content-Length: " + (choice & 2 ? other : number);
        headers << "Content-Length: " + (choice & 2 ? number : other);
        *content = answer.body;
        if (other != number)
            answer.expect = Expect::Never;
        return other == number;
    }
    case 7: {
        answer.framing = "length text";
        struct Form {
            const char* before;
            const char* after;
            bool valid;
        };
        static const Form forms[] = {{"0", "", true},    {" ", "", true},   {"", " ", true},  {"", "\t", true},
                                     {"  ", "  ", true}, {"+", "", false},  {"-", "", false}, {"", "x", false},
                                     {"0x", "", false},  {"", ".0", false}, {"", ",", false}, {"1e", "", false}};
        const Form& form = forms[in.byte() % std::size(forms)];
        headers << "Content-Length: " + QByteArray(form.before) + number + form.after;
        *content = answer.body;
        if (!form.valid)
            answer.expect = Expect::Never;
        return form.valid;
    }
    default: {
        // The chunks decide; the length is wrong as often as not.
        answer.framing = "length and chunked";
        const uint8_t choice = in.byte();
        headers << "Content-Length: " + (choice & 1 ? number : QByteArray::number(length + 1 + (choice >> 1)));
        headers << "Transfer-Encoding: chunked";
        *content = chunkedEncoding(answer.body, in).encoded;
        return true;
    }
    }
}

Answer readAnswer(fuzz::Input& in, int index)
{
    Answer answer;
    const QByteArray status = statusLine(in, &answer.status);
    QList<QByteArray> headers;
    const QByteArray target = location(in, index);
    if (!target.isNull())
        headers << "Location: " + target.trimmed();
    static const char* const connections[] = {nullptr, "close", "keep-alive", "Keep-Alive", "upgrade", ""};
    const uint8_t connectionChoice = in.byte() % std::size(connections);
    if (connections[connectionChoice])
        headers << "Connection: " + QByteArray(connections[connectionChoice]);
    const int extras = in.byte() % 4;
    for (int i = 0; i < extras; ++i)
        headers << extraHeader(in);
    const uint8_t options = in.byte();

    QList<QByteArray> framingHeaders;
    QByteArray content;
    const bool whole = frame(in, answer, framingHeaders, &content);
    headers = options & 8 ? framingHeaders + headers : headers + framingHeaders;
    answer.end = End(in.byte() % 3);
    if (answer.framing == "no length")
        answer.expect = answer.end == End::Close ? Expect::Body
            : answer.end == End::Reset           ? Expect::Prefix
                                                 : Expect::Never;
    // Without a close nothing can end a cut body.
    if (answer.expect == Expect::CutAtChunk && answer.end == End::Keep)
        answer.expect = Expect::Never;
    if (options & 2 && whole)
        content += options & 16 ? QByteArray("junk\r\n\r\n") : QByteArray("\r\n");

    if (options & 1)
        answer.wire = "HTTP/1.1 100 Continue\r\n\r\n";
    answer.wire += status + "\r\n";
    for (const QByteArray& header : headers)
        answer.wire += header + "\r\n";
    answer.wire += "\r\n" + content;
    answer.slow = options & 4;

    std::vector<int> cuts;
    const int pieces = in.byte() % 4;
    for (int i = 0; i < pieces; ++i)
        cuts.push_back(twoBytes(in) % (answer.wire.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    int from = 0;
    for (const int cut : cuts) {
        if (cut > from)
            answer.segments.push_back(answer.wire.mid(from, cut - from));
        from = std::max(from, cut);
    }
    answer.segments.push_back(answer.wire.mid(from));
    return answer;
}

Script readScript(fuzz::Input& in)
{
    Script script;
    const uint8_t flags = in.byte();
    script.https = (flags & 7) == 7;
    script.repeatLast = flags & 8;
    const int count = 1 + in.byte() % kMaxAnswers;
    for (int i = 0; i < count; ++i)
        script.answers.push_back(readAnswer(in, i));
    return script;
}

QString describe(const Script& script, const Peer& peer, const QStringList& errors, const QStringList& entries)
{
    static const char* const ends[] = {"keep", "close", "reset"};
    static const char* const expects[] = {"body", "prefix", "the chunks that came", "never"};
    QString text = QStringLiteral("start %1, repeat last %2\n")
                       .arg(script.https ? QStringLiteral("https") : QStringLiteral("http"))
                       .arg(script.repeatLast);
    for (size_t i = 0; i < script.answers.size(); ++i) {
        const Answer& answer = script.answers[i];
        text += QStringLiteral("answer %1: %2, %3, %4 then %5, saves %6 (%7 bytes), %8 pieces: %9\n")
                    .arg(i)
                    .arg(answer.status)
                    .arg(QString::fromLatin1(answer.framing))
                    .arg(answer.wire.size())
                    .arg(ends[int(answer.end)])
                    .arg(expects[int(answer.expect)])
                    .arg(answer.body.size())
                    .arg(answer.segments.size())
                    .arg(QString::fromLatin1(answer.wire.left(300).toPercentEncoding(" /:;,=+")));
    }
    for (const QByteArray& line : peer.requestLines())
        text += QStringLiteral("request: ") + QString::fromLatin1(line.toPercentEncoding(" /:;,=+")) + '\n';
    text += QStringLiteral("final answer %1; errors: %2; files: %3")
                .arg(peer.finalAnswer())
                .arg(errors.join(QStringLiteral(" | ")), entries.join(QLatin1Char(' ')));
    return text;
}

QStringList allEntries(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The peer, the proxy and the rerouting, proven once per process: a connection
// to an address of the documentation range and a name lookup must both end at
// the peer, or a fuzzed Location could reach the world.
Peer& setUp()
{
    fuzz::prepareProcess();
    // Never destroyed: libFuzzer leaves through exit(), with the thread running.
    static Peer& peer = *new Peer;
    fuzz::check(peer.listening(), "the peer cannot listen on the loopback");
    fuzz::routeConnectionsTo(peer.ipv4Port(), peer.ipv6Port());
    for (const char* address : {"192.0.2.1", "2001:db8::1"}) {
        const int rerouted = fuzz::reroutedConnections();
        QTcpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(QString::fromLatin1(address), 9);
        const bool connected = probe.waitForConnected(5000);
        fuzz::check(connected && fuzz::reroutedConnections() > rerouted, "a connection is not sent to the peer",
                    QString::fromLatin1(address));
        probe.abort();
    }
    const QList<QHostAddress> resolved = QHostInfo::fromName(QStringLiteral("firmware.example.com")).addresses();
    fuzz::check(resolved == QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)},
                "a name is resolved outside the process");
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), peer.ipv4Port()));
    peer.stop();
    return peer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peer& peer = setUp();
    fuzz::Input in(data, size);
    const Script script = readScript(in);
    const bool expectValid = fuzz::expectValid();

    const QString directory = fuzz::freshPath();
    QDir().mkpath(directory);
    peer.start(&script);

    auto downloader = std::make_unique<BasicDownloader>();
    // Short enough for hundreds of inputs a second; the valid seeds, which
    // must succeed, get time to spare.
    downloader->setStallTimeout(std::chrono::milliseconds(expectValid ? 2000 : 10));
    QEventLoop loop;
    int finishedCount = 0;
    bool success = false;
    int finalAnswer = -1;
    QStringList errors;
    QObject::connect(downloader.get(), &BasicDownloader::finished, &loop, [&](bool ok) {
        ++finishedCount;
        success = ok;
        finalAnswer = peer.finalAnswer();
        loop.quit();
    });
    QObject::connect(downloader.get(), &BasicDownloader::errorOccurred, &loop,
                     [&](const QString& error) { errors << error; });

    QString url = QString::fromLatin1(kStartUrl);
    if (script.https)
        url.replace(QStringLiteral("http:"), QStringLiteral("https:"));
    const QString path = downloader->download(QUrl(url), directory);
    const auto details = [&] { return describe(script, peer, errors, allEntries(directory)); };
    if (path != directory + QStringLiteral("/fw.zip"))
        fuzz::check(false, "the download did not start", details());

    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(expectValid ? 8000 : 1500);
    if (finishedCount == 0)
        loop.exec();
    if (finishedCount == 0)
        fuzz::check(false, "no finished", details());
    // A second finished() would come from a queued signal.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    if (finishedCount != 1)
        fuzz::check(false, "more than one finished", details());

    const QStringList entries = allEntries(directory);
    // What each input did, for a look at the corpus.
    static const bool verbose = !qEnvironmentVariableIsEmpty("VANTREL_FUZZ_VERBOSE");
    if (verbose)
        std::fprintf(stderr, "%s\n%s\n", success ? "saved" : "failed", qPrintable(details()));
    if (success) {
        if (!errors.isEmpty())
            fuzz::check(false, "a success with an error text", details());
        if (entries != QStringList{QStringLiteral("fw.zip")})
            fuzz::check(false, "a success leaves other files than the final one", details());
        if (finalAnswer < 0)
            fuzz::check(false, "a success although the last request got no answer", details());
        const Answer& last = script.answers[size_t(finalAnswer)];
        if (last.status != 200)
            fuzz::check(false, "a success on a final answer other than 200", details());
        const QByteArray saved = fuzz::readFile(path);
        const bool right = last.expect == Expect::Body || last.expect == Expect::CutAtChunk ? saved == last.body
            : last.expect == Expect::Prefix ? last.body.startsWith(saved)
                                            : false;
        if (!right)
            fuzz::check(false,
                        last.expect == Expect::Never ? "a success on a cut or badly framed body"
                                                     : "the saved file is not the body sent",
                        details() + QStringLiteral("\nsaved %1 bytes").arg(saved.size()));
    } else {
        if (!entries.isEmpty())
            fuzz::check(false, "a failure leaves a file", details());
        if (errors.isEmpty() || errors.contains(QString()))
            fuzz::check(false, "a failure without an error text", details());
    }
    fuzz::checkAccepted(success && peer.requestLines().value(0).startsWith(QByteArray("GET ") + kStartUrl),
                        "the download failed, or not through the proxy", details());

    downloader.reset();
    peer.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fuzz::removeTree(directory);
    return 0;
}
