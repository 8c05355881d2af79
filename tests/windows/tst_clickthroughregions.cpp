// Which points of a click-through panel take the mouse.
#include "windows/ClickThroughRegions.h"

#include <QTest>

using velnor::ClickThroughRegions;

class TestClickThroughRegions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows imply half-open rectangles: the left and top edges are inside, while the right edge
    // x = 10 + 100 = 110 and the bottom edge y = 10 + 40 = 50 are outside.
    void hits_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<bool>("scrollOnly");

        // interactive (10, 10, 100, 40); scroll-only (10, 100, 300, 200) with (200, 250, 80, 30) interactive
        // inside
        QTest::newRow("top-left corner is inside") << QPointF(10, 10) << true << false;
        QTest::newRow("right edge is outside") << QPointF(110, 20) << false << false;
        QTest::newRow("bottom edge is outside") << QPointF(20, 50) << false << false;
        QTest::newRow("just inside the bottom-right corner") << QPointF(109.9, 49.9) << true << false;
        QTest::newRow("scroll-only area") << QPointF(50, 150) << false << true;
        // (210, 260) lies inside both the second interactive rectangle and the scroll-only one, so
        // the two queries answer independently.
        QTest::newRow("interactive over scroll-only") << QPointF(210, 260) << true << true;
        QTest::newRow("empty space") << QPointF(500, 20) << false << false;
        QTest::newRow("left of everything") << QPointF(9.99, 20) << false << false;
    }
    void hits()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, interactive);
        QFETCH(bool, scrollOnly);
        ClickThroughRegions view;
        // The second interactive rectangle lies inside the scroll-only one.
        view.interactiveRects = {QRectF(10, 10, 100, 40), QRectF(200, 250, 80, 30)};
        view.scrollOnlyRects = {QRectF(10, 100, 300, 200)};
        QCOMPARE(view.interactiveHit(point), interactive);
        QCOMPARE(view.scrollOnlyHit(point), scrollOnly);
    }

    void noRegionsNoHits()
    {
        const ClickThroughRegions view;
        QVERIFY(!view.interactiveHit({0, 0}));
        QVERIFY(!view.scrollOnlyHit({0, 0}));
        // A zero-size rectangle contains nothing, not even its own origin.
        QVERIFY(!ClickThroughRegions::contains(QRectF(5, 5, 0, 0), {5, 5}));
    }
};

QTEST_APPLESS_MAIN(TestClickThroughRegions)
#include "tst_clickthroughregions.moc"
