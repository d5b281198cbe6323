#pragma once
// A box for a whole number the user types (a network port, a colour's
// channel): what is typed takes the one rule of typed numbers
// (TakeTypedValue, scene/SettingsTable.h), and what the box cannot take
// (no whole number, beyond its range) is told at the box as it is typed,
// never dropped or changed without a word.

#include <QSpinBox>

#include <optional>
#include <string>

namespace cx {

class TTypedSpinBox : public QSpinBox
{
  public:
    explicit TTypedSpinBox(QWidget* parent = nullptr);

    // What the box says of a text (empty: it takes it), and the state the
    // validator gives it: a number below the minimum may still grow into
    // the range, anything else the box cannot take is refused.
    static std::string Refusal(const std::string& text, int minimum, int maximum, QValidator::State& state);

  protected:
    QValidator::State validate(QString& input, int& pos) const override;

  private:
    mutable bool telling_ = false; // the box's refusal is shown
};

// Asks for a whole number in a small dialog whose box is a TTypedSpinBox;
// none when cancelled.
std::optional<int> AskWholeNumber(QWidget* parent, const QString& title, const QString& label, int value,
                                  int minimum, int maximum);

} // namespace cx
