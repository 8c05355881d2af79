// A plain window of another process for the window tests: it reports what reaches it on stdout, one line
// per event ("ready <window id>", "press <button> <x> <y>", "release <button> <x> <y>", "key <key>
// <modifiers>").
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <cstdio>

namespace {

void say(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class TargetWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 90, 40));
    }
    void exposeEvent(QExposeEvent* e) override
    {
        QRasterWindow::exposeEvent(e);
        if (isExposed() && !m_ready) {
            m_ready = true;
            say("ready " + QByteArray::number(winId()));
        }
    }
    void mousePressEvent(QMouseEvent* e) override { report("press", e); }
    void mouseReleaseEvent(QMouseEvent* e) override { report("release", e); }
    void keyPressEvent(QKeyEvent* e) override
    {
        switch (e->key()) { // modifier and lock keys on their own are not reported
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_NumLock:
        case Qt::Key_CapsLock:
            return;
        default:
            break;
        }
        say("key " + QByteArray::number(e->key()) + ' ' + QByteArray::number(int(e->modifiers())));
    }

private:
    void report(const char* what, QMouseEvent* e)
    {
        const QPoint g = e->globalPosition().toPoint();
        say(QByteArray(what) + ' ' + QByteArray::number(int(e->button())) + ' ' + QByteArray::number(g.x()) +
            ' ' + QByteArray::number(g.y()));
    }
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TargetWindow window;
    window.setTitle(QStringLiteral("velnor-test-target"));
    window.setGeometry(0, 0, 1600, 1000);
    window.show();
    return app.exec();
}
