/*
 * Checks every edit of a whole-number spin box against the typed-number rule and shows why a text
 * is refused as a tooltip under the box. validate strips the box's prefix and suffix and hands the
 * rest, with the box's range, to Refusal; telling_ records that a refusal is shown, so the tooltip
 * is hidden once on the next accepted edit. AskWholeNumber puts such a box in a modal OK/Cancel
 * dialog.
 */
#include "online/ui/TypedSpinBox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>

#include <limits>
#include <optional>

#include "scene/SettingsTable.h"

namespace cx {

TTypedSpinBox::TTypedSpinBox(QWidget* parent) : QSpinBox(parent) {}

// The ranged attempt gives the reason; a second, unbounded attempt only tells whether the text is
// a number at all, which picks the state. With range 10..100, "6" is below it, so it is
// Intermediate and "65" can follow; "120", "-3" and "x" are Invalid.
std::string TTypedSpinBox::Refusal(const std::string& text, int minimum, int maximum,
                                   QValidator::State& state)
{
    state = QValidator::Acceptable;
    // the start of a number: nothing to say yet
    if (text.empty() || text == "-" || text == "+") {
        state = QValidator::Intermediate;
        return {};
    }
    TTypedField field;
    field.type = TSettingType::Whole;
    field.min = minimum;
    field.max = maximum;
    std::string why;
    if (TakeTypedValue(field, text, why)) return {};
    TTypedField open = field;
    open.min = -std::numeric_limits<double>::infinity();
    open.max = std::numeric_limits<double>::infinity();
    std::string numberWhy;
    const std::optional<double> v = TakeTypedValue(open, text, numberWhy);
    // a number below the range may still be typed into it ("6" of "65")
    state = v && *v < minimum && *v >= 0 ? QValidator::Intermediate : QValidator::Invalid;
    // The reason is the ranged attempt's, even when the state lets typing go on.
    return "\"" + text + "\" is " + why;
}

QValidator::State TTypedSpinBox::validate(QString& input, int&) const
{
    QValidator::State state = QValidator::Acceptable;
    // the number between the box's own prefix and suffix
    QString number = input;
    if (!prefix().isEmpty() && number.startsWith(prefix())) number.remove(0, prefix().size());
    if (!suffix().isEmpty() && number.endsWith(suffix())) number.chop(suffix().size());
    const std::string refusal = Refusal(number.trimmed().toStdString(), minimum(), maximum(), state);
    // showText needs a non-const widget, and validate is const.
    auto* self = const_cast<TTypedSpinBox*>(this);
    if (refusal.empty()) {
        if (telling_) QToolTip::hideText();
        telling_ = false;
    } else {
        QToolTip::showText(self->mapToGlobal(QPoint(0, height())), QString::fromStdString(refusal), self);
        telling_ = true;
    }
    return state;
}

std::optional<int> AskWholeNumber(QWidget* parent, const QString& title, const QString& label, int value,
                                  int minimum, int maximum)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(label, &dialog));
    auto* box = new TTypedSpinBox(&dialog);
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->selectAll();
    layout->addWidget(box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The value is read while the dialog and its child box still live.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return box->value();
}

} // namespace cx
