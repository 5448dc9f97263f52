#include "tradiogroup.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

class TestTRadioGroup : public QObject
{
    Q_OBJECT

private slots:
    void nothingSelectedAfterConstruction();
    void settingAnIndex_data();
    void settingAnIndex();
    void userClickActsLikeSettingTheIndex();
};

namespace {
int checkedButton(const TRadioGroup& group)
{
    for (int i = 0; i < group.Items().size(); ++i) {
        if (group.button(i)->isChecked())
            return i;
    }
    return -1;
}

// Where a user clicks: on the round indicator at the button's left.
QPoint onIndicator(const QWidget* button)
{
    return QPoint(6, button->height() / 2);
}
} // namespace

void TestTRadioGroup::nothingSelectedAfterConstruction()
{
    TRadioGroup group;
    group.setItems({"a", "b", "c"});
    QCOMPARE(group.ItemIndex(), -1);
    QCOMPARE(checkedButton(group), -1);
}

void TestTRadioGroup::settingAnIndex_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("clicks");
    QTest::newRow("new value") << 0 << 2 << 2 << 1;
    QTest::newRow("same value") << 1 << 1 << 1 << 0;
    QTest::newRow("above the items clamps to the last") << 0 << 9 << 4 << 1;
    QTest::newRow("clamped onto the current value") << 4 << 7 << 4 << 0;
    QTest::newRow("below -1 clamps to none") << 2 << -5 << -1 << 1;
    QTest::newRow("none") << 3 << -1 << -1 << 1;
}

void TestTRadioGroup::settingAnIndex()
{
    QFETCH(int, start);
    QFETCH(int, set);
    QFETCH(int, expected);
    QFETCH(int, clicks);

    TRadioGroup group;
    group.setItems({"0", "1", "2", "3", "4"});
    group.setItemIndex(start);
    QSignalSpy clicked(&group, &TRadioGroup::OnClick);
    group.setItemIndex(set);
    QCOMPARE(group.ItemIndex(), expected);
    QCOMPARE(checkedButton(group), expected);
    QCOMPARE(clicked.count(), clicks);
}

void TestTRadioGroup::userClickActsLikeSettingTheIndex()
{
    TRadioGroup group;
    group.setItems({"0", "1", "2"});
    group.resize(105, 85);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QSignalSpy clicked(&group, &TRadioGroup::OnClick);
    int indexSeenByHandler = -2;
    connect(&group, &TRadioGroup::OnClick, this, [&] { indexSeenByHandler = group.ItemIndex(); });

    QTest::mouseClick(group.button(1), Qt::LeftButton, {}, onIndicator(group.button(1)));
    QCOMPARE(group.ItemIndex(), 1);
    QCOMPARE(indexSeenByHandler, 1);
    QCOMPARE(clicked.count(), 1);

    // Clicking the selected item again is no change and runs nothing.
    QTest::mouseClick(group.button(1), Qt::LeftButton, {}, onIndicator(group.button(1)));
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(TestTRadioGroup)
#include "tst_tradiogroup.moc"
