#include "tradiogroup.h"

#include <QButtonGroup>
#include <QPainter>
#include <QRadioButton>
#include <algorithm>
#include <qdrawutil.h>

TRadioGroup::TRadioGroup(QWidget* owner) : QGroupBox(owner), m_group(new QButtonGroup(this))
{
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        // Clicking the item that is already selected changes nothing and runs nothing.
        if (id != m_itemIndex)
            select(id);
    });
}

void TRadioGroup::setItems(const QStringList& items)
{
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_items = items;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items.at(i), this);
        m_group->addButton(button, i);
        m_buttons.append(button);
        button->show();
    }
    m_itemIndex = -1;
    layoutButtons();
}

void TRadioGroup::setItemIndex(int index)
{
    index = std::clamp(index, -1, int(m_buttons.size()) - 1);
    if (index == m_itemIndex)
        return;
    select(index);
}

void TRadioGroup::select(int index)
{
    m_itemIndex = index;
    if (index < 0) {
        // An exclusive group cannot uncheck its last button.
        m_group->setExclusive(false);
        for (QRadioButton* button : std::as_const(m_buttons))
            button->setChecked(false);
        m_group->setExclusive(true);
    } else {
        m_buttons.at(index)->setChecked(true);
    }
    emit OnClick(this);
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    layoutButtons();
}

void TRadioGroup::setItemsTop(int top)
{
    m_itemsTop = top;
    layoutButtons();
}

void TRadioGroup::paintEvent(QPaintEvent*)
{
    // The caption sits in a gap of the etched frame line, trailing spaces included, so
    // something placed on the group's edge after the caption finds an open line.
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int lineY = metrics.height() / 2;
    qDrawShadeRect(&painter, 0, lineY, width(), height() - lineY, palette(), true, 1);
    const QRect caption(6, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    painter.fillRect(caption, palette().window());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(caption.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, title());
}

void TRadioGroup::layoutButtons()
{
    if (m_buttons.isEmpty())
        return;
    // The items share the space below the caption evenly, as a column of equal rows.
    const int captionHeight = fontMetrics().height();
    const int top = std::max(captionHeight + 1, m_itemsTop);
    const int rowsHeight = height() - top - 4;
    const int count = int(m_buttons.size());
    for (int i = 0; i < count; ++i) {
        QRadioButton* button = m_buttons.at(i);
        const int rowTop = top + rowsHeight * i / count;
        const int rowHeight = rowsHeight * (i + 1) / count - rowsHeight * i / count;
        const int buttonHeight = std::min(rowHeight, button->sizeHint().height());
        // A narrow left margin: the items were sized for a narrower face than ours.
        button->setGeometry(5, rowTop + (rowHeight - buttonHeight) / 2, width() - 6, buttonHeight);
    }
}
