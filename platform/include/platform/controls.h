// Components, controls and forms: the ownership tree a form resource builds, event types, the hidden
// memo that holds text lines, and the form with its keyboard-focus rule (keys reach the form's own
// handlers unless a visible tab-stop control holds the focus).
#pragma once

#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

class TObject {
  public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TKeyEvent = std::function<void(TObject* Sender, std::uint16_t& Key, TShiftState Shift)>;

// Binds a published method of a form to an event, as a form resource does by name.
template <class Form, class... Args> auto Bind(Form* form, void (Form::*method)(Args...)) {
    return [form, method](Args... args) { (form->*method)(std::forward<Args>(args)...); };
}

class TComponent : public TObject {
  public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ~TComponent() override;

    std::string Name;
    TComponent* Owner() const { return owner_; }

    // Creates a component owned by this one; owned components are destroyed in reverse order.
    template <class T, class... Args> T* CreateComponent(const std::string& name, Args&&... args) {
        auto component = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = component.get();
        raw->Name = name;
        components_.push_back(std::move(component));
        return raw;
    }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int i) const { return components_[static_cast<std::size_t>(i)].get(); }

    // Runs once every stored property of the form has been set.
    virtual void Loaded() {}

  protected:
    void DestroyComponents();

  private:
    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> components_;
};

class TForm;

// A component with a place on a form.
class TControl : public TComponent {
  public:
    explicit TControl(TComponent* owner) : TComponent(owner) {}

    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TabOrder = 0;
    bool Visible = true;
    bool TabStop = false;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;

    // The mouse pointer over the control; crNone (-1) shows none.
    int Cursor() const { return cursor_; }
    void SetCursor(int cursor);

    // The form this control sits on.
    TForm* ParentForm() const;

  private:
    int cursor_ = 0;
};

constexpr int crDefault = 0;
constexpr int crNone = -1;
constexpr int crNo = -18;

// Lines of text, read by zero-based index; an index outside the lines reads as an empty text.
class TStrings {
  public:
    int Count() const { return static_cast<int>(lines_.size()); }
    std::string operator[](int i) const { return Strings(i); }
    std::string Strings(int i) const;
    void Add(const std::string& line) { lines_.push_back(line); }
    void Clear() { lines_.clear(); }

  private:
    std::vector<std::string> lines_;
};

class TMemo : public TControl {
  public:
    explicit TMemo(TComponent* owner) : TControl(owner) { TabStop = true; }
    TStrings Lines;
};

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable };

class TForm : public TComponent {
  public:
    explicit TForm(TComponent* owner) : TComponent(owner) {}
    ~TForm() override;

    std::string Caption;
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    int Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
    TColor Color = 0;
    bool KeyPreview = false;
    TControl* ActiveControl = nullptr;
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnPaint;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;

    // Closes the form; closing the main form asks the application to terminate.
    void Close();
    // Shows the form; the first showing initialises its displays and asks for a paint.
    void Show();
    bool Showing() const { return shown_; }
    // Runs OnPaint, and with it every repaint the displays ask for.
    void Paint();
    // The control keys go to: the active control if it is a visible tab stop, else the first visible
    // tab-stop control by tab order, else none (the form itself holds the focus).
    TControl* FocusedControl() const;
    // Delivers a key to the focused control, or to the form's own handlers.
    void KeyDown(std::uint16_t& key, TShiftState shift);
    void KeyUp(std::uint16_t& key, TShiftState shift);
    // Every control on the form, in creation order.
    std::vector<TControl*> Controls() const;
    // The title of the form's window: a plain form's taskbar button is the application's, so it carries
    // the application's title.
    virtual std::string WindowTitle() const;

  private:
    bool shown_ = false;
    bool everShown_ = false;
};

// A form made for a full-screen display: it keeps a taskbar button of its own, titled with its Caption,
// and minimises itself.
class TDXForm : public TForm {
  public:
    explicit TDXForm(TComponent* owner) : TForm(owner) {}
    std::string WindowTitle() const override { return Caption; }
};

} // namespace vcl
