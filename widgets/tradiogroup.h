#pragma once

#include <QGroupBox>
#include <QStringList>
#include <QVector>

class QButtonGroup;
class QRadioButton;

// A captioned group of option buttons in one column. Setting ItemIndex from code acts as a
// user's click on that item does, click handler included.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit TRadioGroup(QWidget* owner = nullptr);

    const QStringList& Items() const { return m_items; }
    void setItems(const QStringList& items);

    // -1 when no item is selected.
    int ItemIndex() const { return m_itemIndex; }
    // Clamped to -1 .. count - 1; a new value checks its item and raises OnClick.
    void setItemIndex(int index);

    QRadioButton* button(int index) const { return m_buttons.value(index); }

    // Where the first item may begin, below the caption; 0 means just below it.
    void setItemsTop(int top);

signals:
    void OnClick(QObject* Sender);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void select(int index);
    void layoutButtons();

    QButtonGroup* m_group;
    QVector<QRadioButton*> m_buttons;
    QStringList m_items;
    int m_itemIndex = -1;
    int m_itemsTop = 0;
};
