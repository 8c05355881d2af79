// The shared controls as QML draws them: the theme's colours, the golden glow as the pointer hovers and
// presses, and every icon.
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "views/AppIcon.h"
#include "views/TintedIcon.h"

#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickView>
#include <QSGRendererInterface>

using namespace velnor;

// create() compiles inline QML against the shared engine with QtQuick and Velnor.Views imported;
// the window tests build their own views from the same engine.
class TestControls : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;

    // The caller owns the object it returns; on a compile or create failure it warns with the
    // component's errors and returns null.
    std::unique_ptr<QObject> create(const QByteArray& qml)
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Velnor.Views\n" + qml, QUrl("qrc:/test.qml"));
        std::unique_ptr<QObject> object(component.create());
        if (!object)
            qWarning("%s", qPrintable(component.errorString()));
        return object;
    }

private Q_SLOTS:
    // No X server check here, so the theme, icon file and tint tests run without a display and
    // only the window tests skip.
    void initTestCase() { test::prepareViewEngine(m_engine); }

    void themeColours()
    {
        // The values are read through a QML object, so the Theme singleton is checked as views see
        // it.
        auto object =
            create("QtObject { property color a: Theme.panelBackground; property color b: Theme.micBubble;"
                   " property color c: Theme.tabInactiveBorder; property color d: Theme.gold;"
                   " property int size: Theme.font13Semibold.pixelSize }");
        QVERIFY(object);
        QCOMPARE(object->property("a").value<QColor>(), QColor(42, 42, 42, 179));
        QCOMPARE(object->property("b").value<QColor>(), QColor(0x0a, 0x84, 0xff));
        QCOMPARE(object->property("c").value<QColor>(), QColor(255, 255, 255, 26));
        QCOMPARE(object->property("d").value<QColor>(), QColor(0xff, 0xd7, 0x00));
        QCOMPARE(object->property("size").toInt(), 13);
    }

    void glowFollowsHoverAndPress()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        QQuickView view(&m_engine, nullptr);
        QQmlComponent component(&m_engine);
        component.setData(
            "import QtQuick\nimport Velnor.Views\nItem { width: 200; height: 100\n"
            " GoldenGlowButton { objectName: 'plain'; x: 20; y: 20; Accessible.name: 'Plain';"
            "   contentItem: Rectangle { implicitWidth: 60; implicitHeight: 30; color: 'blue' } }\n"
            " GoldenGlowCapsuleButton { objectName: 'capsule'; x: 120; y: 20; Accessible.name: 'Capsule';"
            "   contentItem: Rectangle { implicitWidth: 60; implicitHeight: 30; color: 'red' } } }",
            QUrl("qrc:/glow.qml"));
        auto* root = qobject_cast<QQuickItem*>(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        root->setParentItem(view.contentItem());
        view.resize(200, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The software scene graph has no shader effects, so there the glow layer is expected to
        // stay off.
        const bool shaders = view.rendererInterface()->graphicsApi() != QSGRendererInterface::Software;

        // The hover radius and pressed scale differ by button; the pressed radius is 1.3 times the
        // hover one, so 7.8 for plain and 10.4 for capsule.
        struct Case {
            const char* name;
            qreal radius;
            qreal pressedScale;
        };
        for (const Case& c : {Case{"plain", 6, 0.96}, Case{"capsule", 8, 0.97}}) {
            QQuickItem* button = test::findItem(root, c.name);
            // The centre of the 60×30 content item, in scene coordinates.
            const QPoint centre = button->mapToScene({30, 15}).toPoint();
            QCOMPARE(button->property("glowOpacity").toReal(), 0.0);
            QTest::mouseMove(&view, centre);
            QTRY_VERIFY(button->property("hovered").toBool());
            // glowOpacity is the target and changes at once; shownGlowOpacity eases towards it,
            // hence the waits.
            QCOMPARE(button->property("glowOpacity").toReal(), 0.5);
            QCOMPARE(button->property("haloRadius").toReal(), c.radius);
            QTRY_COMPARE(button->property("shownGlowOpacity").toReal(), 0.5); // eases in
            // The halo is a shader effect in a layer: none where the scene graph has no shaders.
            QCOMPARE(QQmlProperty::read(button, "layer.enabled").toBool(), shaders);
            if (shaders) {
                // The halo effect the layer made (beside the button) draws what the button asks for.
                QQuickItem* halo = nullptr;
                // The halo is found among the button's siblings by class name; if several match,
                // the last one wins.
                for (QQuickItem* sibling : button->parentItem()->childItems()) {
                    if (QByteArray(sibling->metaObject()->className()).startsWith("Glow_"))
                        halo = sibling;
                }
                QVERIFY(halo);
                QTRY_COMPARE(halo->property("radius").toReal(), c.radius);
                // Alpha rounded to hundredths, to match the 0.5 glow opacity despite colour
                // rounding.
                QCOMPARE(qRound(halo->property("color").value<QColor>().alphaF() * 100), 50);
            }
            QTest::mousePress(&view, Qt::LeftButton, {}, centre);
            QCOMPARE(button->property("glowOpacity").toReal(), 0.7);
            QCOMPARE(button->property("haloRadius").toReal(), c.radius * 1.3);
            QTRY_COMPARE(button->scale(), c.pressedScale);
            QTest::mouseRelease(&view, Qt::LeftButton, {}, centre);
            QTRY_COMPARE(button->scale(), 1.0);
            // A point outside both buttons ends the hover, so the glow fades out before the next
            // case.
            QTest::mouseMove(&view, QPoint(5, 95));
            QTRY_COMPARE(button->property("shownGlowOpacity").toReal(), 0.0);
        }
        // root has a parent item but no QObject parent, so it is deleted here.
        delete root;
    }

    void everyIconLoads()
    {
        QStringList symbols;
        // Every AppIcon symbol plus four names used directly; each file must load as a 24×24
        // image.
        for (AppIcon::Icon icon : AppIcon::all())
            symbols.append(AppIcon::symbolName(icon));
        symbols << "window-close"
                << "object-select"
                << "edit-copy"
                << "avatar-default";
        for (const QString& symbol : symbols) {
            const QImage image(QStringLiteral(":/qt/qml/Velnor/Views/icons/%1.svg").arg(symbol));
            QVERIFY2(!image.isNull(), qPrintable(symbol));
            QCOMPARE(image.size(), QSize(24, 24));
        }
        // The close icon at 20 in white fills a 20 × 20 frame.
        auto icon = create("IconView { icon: AppIcon.Close; size: 20; color: 'white' }");
        QVERIFY(icon);
        QCOMPARE(icon->property("symbol").toString(), "application-exit");
        QCOMPARE(icon->property("implicitWidth").toReal(), 20.0);
        QCOMPARE(icon->property("implicitHeight").toReal(), 20.0);
    }

    // An icon is its picture's shape in the one colour asked for, drawn without a shader (so every scene
    // graph shows it), sharp at the size asked for.
    void iconDrawsInItsColour()
    {
        // render tints the picture's shape in the one colour asked for and leaves all other pixels
        // fully transparent.
        const QString close = QStringLiteral(":/qt/qml/Velnor/Views/icons/application-exit.svg");
        const QImage red = TintedIcon::render(close, {40, 40}, QColor(255, 0, 0));
        QCOMPARE(red.size(), QSize(40, 40));
        int covered = 0;
        for (int y = 0; y < red.height(); ++y) {
            for (int x = 0; x < red.width(); ++x) {
                const QColor pixel = red.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                ++covered;
                QCOMPARE(pixel.red(), 255);
                QCOMPARE(pixel.green(), 0);
                QCOMPARE(pixel.blue(), 0);
            }
        }
        QVERIFY(covered > 40 && covered < 40 * 40); // a shape, not an empty or a filled square
        // A missing file yields a null image.
        QVERIFY(TintedIcon::render(QStringLiteral(":/no/such.svg"), {20, 20}, Qt::red).isNull());

        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        QQuickView view(&m_engine, nullptr);
        // On black, any red or blue in the grab would mean colour other than the tint; edges blend
        // green with black only, and more than 40 bright pixels show the icon was drawn.
        view.setColor(Qt::black);
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Velnor.Views\n"
                          "IconView { icon: AppIcon.Close; size: 40; color: '#00ff00' }",
                          QUrl("qrc:/icon.qml"));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        root->setParentItem(view.contentItem());
        view.resize(40, 40);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage shown = view.grabWindow();
        int green = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QColor pixel = shown.pixelColor(x, y);
                QVERIFY(pixel.red() == 0 && pixel.blue() == 0);
                green += pixel.green() > 200 ? 1 : 0;
            }
        }
        QVERIFY(green > 40);
    }
};

VELNOR_WINDOW_TEST_MAIN(TestControls)
#include "tst_controls.moc"
