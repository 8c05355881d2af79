// Shows one panel in one state over a stand-in desktop and saves what the screen shows of it:
//     velnor_view_gallery <state> <out.png>
// in the language of the environment (LANGUAGE=zh_CN: Chinese).
// States: controlbar-signedout, controlbar-idle, controlbar-recording, controlbar-paused,
// controlbar-collapsed, controlbar-switch, workspace, settings-free, settings-pro, settings-signedout,
// settings-desktop. Needs an X server with a window manager and a compositor (scripts/render-views starts
// them).
#include "ViewGalleryScenes.h"
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "views/Translations.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

namespace {

// A dark blue-grey desktop with a few light shapes, so that the panels' translucency shows.
class Backdrop : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0x2b, 0x3a, 0x55));
        g.setColorAt(1, QColor(0x6a, 0x4c, 0x7a));
        p.fillRect(QRect(QPoint(), size()), g);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(QRect(80, 60, 620, 420), 12, 12);
        p.setBrush(QColor(255, 255, 255, 70));
        for (int i = 0; i < 6; ++i)
            p.drawRoundedRect(QRect(110, 100 + i * 50, 400 - i * 30, 18), 6, 6);
    }
};

} // namespace

int main(int argc, char** argv)
{
    velnor::test::keepGlDriverLoaded();
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        qCritical("usage: velnor_view_gallery <state> <out.png>");
        return 2;
    }
    const QString state = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    // In the language the environment names (LANGUAGE, LC_ALL, LANG), as the app starts.
    QTranslator translator;
    velnor::installTranslations(translator, QLocale::system());

    Backdrop backdrop;
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();

    velnor::test::GalleryScene scene;
    QString error;
    if (!scene.build(state, &error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    QObject::connect(&scene, &velnor::test::GalleryScene::ready, &app, [&] {
        const QRect r = scene.captureRect();
        const QString geometry =
            QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
        const int rc = QProcess::execute(QStringLiteral("import"),
                                         {QStringLiteral("-window"), QStringLiteral("root"),
                                          QStringLiteral("-crop"), geometry, QStringLiteral("+repage"), out});
        app.exit(rc == 0 ? 0 : 1);
    });
    scene.start();
    return app.exec();
}
