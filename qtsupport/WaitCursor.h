// The application's wait cursor, shown over every window while the program
// works on the main thread.
#pragma once

namespace cx {

// Shows the wait cursor on top of the cursors already set, and takes it back.
void PushWaitCursor();
void PopWaitCursor();

// The wait cursor for the life of a scope; scopes nest.
class TQtWaitCursor
{
  public:
    TQtWaitCursor() { PushWaitCursor(); }
    ~TQtWaitCursor() { PopWaitCursor(); }
    TQtWaitCursor(const TQtWaitCursor&) = delete;
    TQtWaitCursor& operator=(const TQtWaitCursor&) = delete;
};

// A counted busy state: the first Set(true) shows the wait cursor, the
// Set(false) that balances the last one takes it back. Unbalanced Set(false)
// calls are ignored; whatever is still shown goes with the object.
class TBusyCursor
{
  public:
    TBusyCursor() = default;
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
    void Set(bool busy);
    bool Busy() const { return depth_ > 0; }

  private:
    int depth_ = 0;
};

} // namespace cx
