// The real program, started exactly as main.cpp starts it, plus a line-based
// JSON remote control on 127.0.0.1 so that tests can find items by
// objectName, read and evaluate their properties, click them, drop files on
// the window, answer the widget dialogs and take screenshots. Test builds only.

#include "core/app/QmlStartup.h"

#include <QApplication>
#include <QBuffer>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <memory>

#include <cstdio>

namespace {

// Only a QQuickItem can fail this test. Its isVisible() already takes hidden ancestors into
// account, and an item without a window is in no scene, so it cannot be clicked. Any other object,
// a window for example, counts as shown whatever its state, so callers that need a really visible
// window have to ask it themselves.
bool isShown(QObject* object)
{
    if (auto* item = qobject_cast<QQuickItem*>(object))
        return item->isVisible() && item->window() != nullptr;
    return true;
}

bool inherits(const QObject* object, const char* className)
{
    // The class is looked for by name along the whole chain of base classes, so no header for it
    // is needed. A type that QML derives from it has a generated name of its own, but still
    // matches one step further up.
    for (const QMetaObject* meta = object->metaObject(); meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

// The message dialogs of QtQuick.Dialogs are drawn by QML in windows of their
// own, not by QMessageBox.
bool isShownMessageDialog(const QObject* object)
{
    // An object without a "visible" property yields an invalid variant, which toBool() turns into
    // false.
    return inherits(object, "QQuickAbstractMessageDialog") && object->property("visible").toBool();
}

// Turns a mask of standard buttons into labels. The order is that of the table, not that of the
// buttons on screen. For example 0x00404000 holds 0x00004000 and 0x00400000 and gives "Yes",
// "Cancel". Bits that are not in the table are dropped, and 0 gives an empty list.
QStringList buttonNames(int standardButtons)
{
    static const QList<QPair<int, QString>> names{{0x00000400, "OK"},         {0x00002000, "Open"},
                                                  {0x00000800, "Save"},       {0x00001000, "Save All"},
                                                  {0x00080000, "Retry"},      {0x00100000, "Ignore"},
                                                  {0x02000000, "Apply"},      {0x00004000, "Yes"},
                                                  {0x00008000, "Yes to All"}, {0x00010000, "No"},
                                                  {0x00020000, "No to All"},  {0x00800000, "Discard"},
                                                  {0x04000000, "Reset"},      {0x08000000, "Restore Defaults"},
                                                  {0x01000000, "Help"},       {0x00040000, "Abort"},
                                                  {0x00200000, "Close"},      {0x00400000, "Cancel"}};
    QStringList result;
    for (const auto& [flag, name] : names) {
        if (standardButtons & flag)
            result << name;
    }
    return result;
}

// Walks the tree depth first, so a parent is tested and listed before what lies below it. The
// caller owns seen and found and may pass them to several calls, which then add up to one search
// without duplicates.
void collectIf(QObject* object, const std::function<bool(QObject*)>& wanted, QSet<QObject*>& seen,
               QList<QObject*>& found)
{
    if (!object || seen.contains(object))
        return;
    // Marked before the descent, because an item can be reached twice: as a QObject child and as a
    // visual child. Without the mark it would be listed twice and its whole subtree walked again.
    seen.insert(object);
    if (wanted(object))
        found << object;
    for (QObject* child : object->children())
        collectIf(child, wanted, seen, found);
    // The visual parent of an item need not be its QObject parent, so children() alone would miss
    // items that are only placed inside this one.
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems())
            collectIf(child, wanted, seen, found);
    }
}

// Everything in every window of the program, the dialogs' own included.
QList<QObject*> findEverywhere(const std::function<bool(QObject*)>& wanted)
{
    // One set serves all windows, so an object reachable from two of them is reported once. The
    // result holds plain pointers: use them before control returns to the event loop, which may
    // delete the objects.
    QSet<QObject*> seen;
    QList<QObject*> found;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        collectIf(window, wanted, seen, found);
        // The scene is entered through its root item explicitly. Should the walk over the window
        // have been there already, the set ends this call at once.
        if (auto* quickWindow = qobject_cast<QQuickWindow*>(window))
            collectIf(quickWindow->contentItem(), wanted, seen, found);
    }
    return found;
}

QJsonValue toJson(const QVariant& input)
{
    // Script arrays and objects arrive wrapped.
    const QVariant value = input.userType() == qMetaTypeId<QJSValue>() ? input.value<QJSValue>().toVariant() : input;
    // An object is reported by its class name, as it has no JSON form. A null object pointer has
    // to fall through, since metaObject() cannot be called on it.
    if (value.canConvert<QObject*>() && value.value<QObject*>())
        return QString::fromLatin1(value.value<QObject*>()->metaObject()->className());
    if (value.userType() == QMetaType::QUrl)
        return value.toUrl().toString();
    const QJsonValue json = QJsonValue::fromVariant(value);
    // Catches values that have no JSON form of their own but can be written as text. An invalid
    // variant, such as the result of an expression without a value, stays null.
    if (json.isNull() && value.isValid() && value.canConvert<QString>())
        return value.toString();
    return json;
}

// Keeps every value a property takes, so that short-lived states are seen.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // The parent owns the recorder, not the watched object, so the recorded values can still be
    // read after the target is gone.
    Recorder(QObject* target, const QString& name, QObject* parent)
        : QObject(parent)
        , _property(target, name)
    {
        // The value at the start is the first entry, so a recording is never empty. A property
        // without a notify signal keeps just this entry.
        _values << _property.read().toString();
        _property.connectNotifySignal(this, SLOT(_changed()));
    }
    QStringList values() const { return _values; }

private slots:
    void _changed()
    {
        // The signal carries no value, so it is read back here. Only direct repeats are dropped:
        // A, A, B, A is kept as A, B, A, and a return to an earlier state stays visible.
        const QString value = _property.read().toString();
        if (_values.isEmpty() || _values.last() != value)
            _values << value;
    }

private:
    QQmlProperty _property;
    QStringList _values;
};

// The server side of the remote control. A line from a socket goes through _read() to _handle(),
// whose JSON object goes back as one line; a thrown QString becomes an error reply. Clicks and
// keys are put off with _later() until the reply has been written. Everything runs in the thread
// of the event loop, so the members need no locks.
class Driver : public QObject
{
public:
    explicit Driver(QQmlApplicationEngine& engine)
        : _engine(engine)
    {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, hence the loop. The socket
            // deletes itself once the client has gone.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listen()
    {
        // Port 0 lets the system pick a free one, so several test runs can go on side by side. The
        // client learns the number from the line printed below.
        if (!_server.listen(QHostAddress::LocalHost, 0))
            return false;
        std::printf("ui-driver port %d\n", _server.serverPort());
        // Output into a pipe is buffered, so without the flush a test waiting for the port could
        // wait for ever.
        std::fflush(stdout);
        return true;
    }

private:
    QQuickWindow* _window() const
    {
        // Null when nothing is loaded or when the first root object is not a Quick window.
        const auto roots = _engine.rootObjects();
        return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    }

    // The shown match when there is one: loaders keep hidden twins around.
    QObject* _find(const QString& name) const
    {
        QSet<QObject*> seen;
        QList<QObject*> found;
        const auto named = [&name](QObject* object) { return object->objectName() == name; };
        // Only the main window is searched, unlike in findEverywhere(). collectIf() returns at
        // once for a null window, so the result is then simply empty.
        collectIf(_window(), named, seen, found);
        if (QQuickWindow* window = _window())
            collectIf(window->contentItem(), named, seen, found);
        for (QObject* object : found) {
            if (isShown(object))
                return object;
        }
        // A hidden match is still returned, which lets "find" answer found but not shown, and lets
        // "eval" read items that are not visible.
        return found.isEmpty() ? nullptr : found.first();
    }

    void _read(QTcpSocket* socket)
    {
        // An incomplete line stays in the socket's buffer until more data arrives, and several
        // requests that arrive together are answered in order. Text that is not a JSON object
        // becomes an empty request and ends as an unknown command.
        while (socket->canReadLine()) {
            const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
            QJsonObject reply;
            try {
                reply = _handle(request);
            } catch (const QString& error) {
                reply = {{"ok", false}, {"error", error}};
            }
            // Compact JSON contains no raw line breaks, as those inside strings are escaped, so
            // one newline is enough to mark the end of a reply.
            socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    QObject* _require(const QJsonObject& request) const
    {
        const QString name = request.value("name").toString();
        // A missing or empty name stands for the main window itself. Callers never get null: the
        // exception leaves _handle() and is turned into the error reply by _read().
        QObject* object = name.isEmpty() ? _window() : _find(name);
        if (!object)
            throw QStringLiteral("no object named ") + name;
        return object;
    }

    QJsonObject _handle(const QJsonObject& request)
    {
        const QString command = request.value("cmd").toString();
        if (command == "find") {
            // Uses _find() and not _require(), because a missing object is an ordinary answer here
            // and no error.
            QObject* object = _find(request.value("name").toString());
            return {{"ok", true}, {"found", object != nullptr}, {"shown", object && isShown(object)}};
        }
        if (command == "eval") {
            QObject* object = _require(request);
            // The context decides which ids and context properties the expression can see, and the
            // object is its scope, so "width" alone means the object's own width. Objects that
            // were not created by QML have no context and get the root one.
            QQmlContext* context = qmlContext(object);
            if (!context)
                context = _engine.rootContext();
            QQmlExpression expression(context, object, request.value("expr").toString());
            const QVariant value = expression.evaluate();
            if (expression.hasError())
                throw expression.error().toString();
            return {{"ok", true}, {"value", toJson(value)}};
        }
        if (command == "click") {
            auto* item = qobject_cast<QQuickItem*>(_require(request));
            if (!item || !isShown(item))
                throw QStringLiteral("not a shown item");
            // x and y are relative to the item. Without x the centre is used: an item of 100 x 40
            // is clicked at 50, 20. If x is given without y, y is 0.
            const QPointF local = request.contains("x")
                ? QPointF(request.value("x").toDouble(), request.value("y").toDouble())
                : QPointF(item->width() / 2, item->height() / 2);
            // The position is fixed now, so an item that moves before the click is delivered is
            // not followed.
            const QPoint point = item->mapToScene(local).toPoint();
            QPointer<QQuickWindow> window = item->window();
            // A socket does not emit readyRead again while a slot for that signal is still
            // running. If the click opened a modal dialog from within _read(), the requests to
            // answer that dialog would never be read. The window is held by a QPointer because it
            // may be gone by then.
            _later([window, point] {
                if (window)
                    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
            });
            return {{"ok", true}};
        }
        if (command == "key") {
            QPointer<QQuickWindow> window = _window();
            const auto modifiers = Qt::KeyboardModifiers(request.value("modifiers").toInt());
            const auto key = Qt::Key(request.value("key").toInt());
            // Keys go to the focused window, as they do for a user who
            // clicked into it first; without a window manager nobody else
            // activates it. The ticket tells when the key has been handled.
            const int ticket = ++_keysSent;
            _later([this, window, key, modifiers] {
                if (window) {
                    window->requestActivate();
                    // The wait runs the event loop for up to five seconds, so other requests may
                    // be handled meanwhile and the window may even be destroyed; that is why it is
                    // tested again afterwards. On a timeout the key is sent all the same.
                    if (!QTest::qWaitForWindowActive(window, 5000))
                        qWarning() << "ui-driver: the window did not become active";
                    if (window)
                        QTest::keyClick(window, key, modifiers);
                }
                // Counted even when the window is gone, or a client waiting for its ticket would
                // wait for ever. After three keys the last ticket is 3, and "delivered" reaches 3
                // once all of them are finished.
                ++_keysDelivered;
            });
            return {{"ok", true}, {"ticket", ticket}};
        }
        if (command == "keys")
            return {{"ok", true}, {"delivered", _keysDelivered}};
        if (command == "record") {
            const QString key = request.value("key").toString();
            // Using a key again starts a fresh recording. The old entry leaves the hash before
            // _require() can throw, so a failed request leaves no pointer to a deleted recorder
            // behind.
            delete _recorders.take(key);
            _recorders.insert(key, new Recorder(_require(request), request.value("prop").toString(), this));
            return {{"ok", true}};
        }
        if (command == "recorded") {
            // An unknown key gives null, which is answered with ok false and an empty list.
            Recorder* recorder = _recorders.value(request.value("key").toString());
            return {{"ok", recorder != nullptr},
                    {"values", recorder ? QJsonArray::fromStringList(recorder->values()) : QJsonArray()}};
        }
        if (command == "drop")
            return _drop(request);
        if (command == "screenshot") {
            const QImage image = _window()->grabWindow();
            // The file format follows from the suffix of the path. ok is false both when the
            // window could not be grabbed and when the file could not be written.
            return {{"ok", !image.isNull() && image.save(request.value("path").toString())}};
        }
        if (command == "dialogs")
            return _dialogs();
        if (command == "filedialog")
            return _answerFileDialog(request);
        if (command == "msgbox")
            return _answerMessageBox(request);
        throw QStringLiteral("unknown command ") + command;
    }

    // What a file manager does: enter, move, drop, at the window's centre.
    QJsonObject _drop(const QJsonObject& request)
    {
        QQuickWindow* window = _window();
        // sendEvent() delivers at once, so the data can live on the stack for all three events,
        // and the window has handled the drop before the reply is written.
        QMimeData data;
        QList<QUrl> urls;
        for (const QJsonValue& url : request.value("urls").toArray())
            urls << QUrl(url.toString());
        // Formats are set only when asked for, so a drop of plain text does not look like one with
        // an empty list of files.
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (request.contains("text"))
            data.setText(request.value("text").toString());
        const QPoint centre(window->width() / 2, window->height() / 2);
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        // The reply tells how the window answered the move, which is what decides the cursor a
        // user would see. The drop event is sent in either case.
        const bool accepted = move.isAccepted();
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        return {{"ok", true}, {"accepted", accepted}};
    }

    static QList<QWidget*> _shownDialogs()
    {
        QList<QWidget*> dialogs;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Hidden dialogs stay in the list of top-level widgets until they are deleted, so
            // visibility has to be checked too.
            if (widget->isVisible() && (qobject_cast<QFileDialog*>(widget) || qobject_cast<QMessageBox*>(widget)))
                dialogs << widget;
        }
        return dialogs;
    }

    QJsonObject _dialogs() const
    {
        QJsonArray list;
        for (QWidget* widget : _shownDialogs()) {
            QJsonObject entry{{"title", widget->windowTitle()}};
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                entry["kind"] = "message";
                entry["text"] = box->text();
                entry["icon"] = int(box->icon());
                QJsonArray buttons;
                // The ampersand marks the shortcut letter: "&Yes" is reported as "Yes".
                // _answerMessageBox() strips it in the same way, so a name from this list can be
                // sent back as it is.
                for (QAbstractButton* button : box->buttons())
                    buttons << button->text().remove('&');
                entry["buttons"] = buttons;
            } else if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                entry["kind"] = "file";
                entry["directory"] = dialog->directory().absolutePath();
                entry["nameFilters"] = QJsonArray::fromStringList(dialog->nameFilters());
                entry["selectedNameFilter"] = dialog->selectedNameFilter();
                entry["selectedFiles"] = QJsonArray::fromStringList(dialog->selectedFiles());
                entry["save"] = dialog->acceptMode() == QFileDialog::AcceptSave;
            }
            list << entry;
        }
        // QML dialogs are no widgets and so are missing from _shownDialogs(). Their button names
        // are derived from the flags, not read from the drawn buttons.
        for (QObject* dialog : findEverywhere(&isShownMessageDialog)) {
            list << QJsonObject{
                {"kind", "message"},
                {"title", dialog->property("title").toString()},
                {"text", dialog->property("text").toString()},
                {"icon", dialog->property("icon").toInt()},
                {"buttons", QJsonArray::fromStringList(buttonNames(dialog->property("standardButtons").toInt()))}};
        }
        return {{"ok", true}, {"dialogs", list}};
    }

    // Answers the first file dialog that is shown. Without "accept" in the request the dialog is
    // accepted; false cancels it and the path is ignored.
    QJsonObject _answerFileDialog(const QJsonObject& request)
    {
        for (QWidget* widget : _shownDialogs()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                if (request.value("accept").toBool(true)) {
                    // What a user does: go to the folder, type the name. selectFile()
                    // alone is lost while the folder's listing is still loading.
                    const QFileInfo target(request.value("path").toString());
                    // The path is split in two: "/tmp/a/b.bin" gives the folder "/tmp/a" and the
                    // name "b.bin". A relative path is resolved against the current directory of
                    // the program.
                    dialog->setDirectory(target.absolutePath());
                    // The name field is found by the objectName that Qt's own widget dialog gives
                    // it. A dialog without such a child cannot be answered this way and gives an
                    // error reply.
                    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (!nameEdit)
                        throw QStringLiteral("the file dialog has no name field");
                    nameEdit->setText(target.fileName());
                    // accept() is protected; the dialog's own slot is what its button calls.
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                } else {
                    // Queued, so that the reply is written before the dialog closes and the code
                    // waiting for it goes on.
                    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                }
                return {{"ok", true}};
            }
        }
        throw QStringLiteral("no file dialog shown");
    }

    QJsonObject _answerMessageBox(const QJsonObject& request)
    {
        const QString wanted = request.value("button").toString();
        for (QWidget* widget : _shownDialogs()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                for (QAbstractButton* button : box->buttons()) {
                    // The whole label has to match, including case. When no button of one box
                    // fits, the search goes on with the next box and then with the QML dialogs.
                    if (button->text().remove('&') == wanted) {
                        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
                        return {{"ok", true}};
                    }
                }
            }
        }
        // A QML dialog: a click on its shown button, wherever it is drawn.
        if (!findEverywhere(&isShownMessageDialog).isEmpty()) {
            // Buttons are recognised by what they offer, a clicked() signal and a text, because
            // their QML types differ between styles. The window's own visibility is checked as
            // well, since an item can be visible in a window that is not.
            const QList<QObject*> buttons = findEverywhere([&wanted](QObject* object) {
                auto* item = qobject_cast<QQuickItem*>(object);
                return item && item->isVisible() && item->window() && item->window()->isVisible()
                    && object->metaObject()->indexOfSignal("clicked()") >= 0
                    && object->property("text").toString().remove('&') == wanted;
            });
            for (QObject* object : buttons) {
                auto* item = static_cast<QQuickItem*>(object);
                QPointer<QQuickWindow> window = item->window();
                // A button with the same label in the main window must not be clicked in place of
                // the dialog's.
                if (window == _window())
                    continue;
                const QPoint point = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
                _later([window, point] {
                    if (window)
                        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
                });
                return {{"ok", true}};
            }
        }
        throw QStringLiteral("no message box with the button ") + wanted;
    }

    // Answer first, act afterwards: the act may open a dialog with an event
    // loop of its own, or quit the program.
    void _later(std::function<void()> act) { QTimer::singleShot(0, this, std::move(act)); }

    QQmlApplicationEngine& _engine;
    QTcpServer _server;
    // The driver is the parent of the recorders and deletes them; the hash only finds them by the
    // client's key.
    QHash<QString, Recorder*> _recorders;
    int _keysSent = 0;
    int _keysDelivered = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    // Started before QApplication is built, so that its construction counts towards the start-up
    // time.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    // Declared outside the callback, because the server has to go on running after the callback
    // has returned.
    std::unique_ptr<Driver> driver;
    return core::runProgram(app, [&](QQmlApplicationEngine& engine) {
        // first() needs a non-empty list, so the callback may only run once the engine has loaded
        // its root object.
        if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first())) {
            // For the start-up benchmark: the first frame of the first screen.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, &app,
                [&sinceStart] {
                    // The signal comes with every frame, but only the first is reported. With a
                    // threaded render loop it is emitted in the render thread; the direct
                    // connection takes the time right there, not when the main thread next gets
                    // round to its events.
                    static bool reported = false;
                    if (reported)
                        return;
                    reported = true;
                    std::printf("ui-driver first-frame-ms %lld\n", static_cast<long long>(sinceStart.elapsed()));
                    std::fflush(stdout);
                },
                Qt::DirectConnection);
        }
        driver = std::make_unique<Driver>(engine);
        return driver->listen();
    });
}

#include "ui_driver.moc"
