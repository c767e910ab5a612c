/*
 * Keeps the ownership tree of components and, on top of it, handles how a form is shown, painted
 * and fed keys. A form finds its controls by filtering the components it owns, and a control finds
 * its form by climbing the owner chain. Showing a form queues its paint event and then starts its
 * displays in the same call. Painting redraws the displays first, so the form's own handler runs
 * after them.
 */
#include "platform/controls.h"

#include "platform/application.h"
#include "platform/display.h"

#include <algorithm>

namespace vcl {

TComponent::~TComponent() {
    DestroyComponents();
}

void TComponent::DestroyComponents() {
    // Reverse order: later components may refer to earlier ones (an image list to its display).
    while (!components_.empty())
        components_.pop_back();
}

void TControl::SetCursor(int cursor) {
    cursor_ = cursor;
    // Before the application has started the value is only stored; TForm::Show looks at it when
    // the form comes up.
    if (Application != nullptr && Application->Started())
        Application->GetBackend().ShowCursor(cursor != crNone);
}

TForm* TControl::ParentForm() const {
    for (TComponent* c = Owner(); c != nullptr; c = c->Owner())
        if (auto* form = dynamic_cast<TForm*>(c)) return form;
    return nullptr;
}

std::string TStrings::Strings(int i) const {
    if (i < 0 || i >= Count()) return {};
    return lines_[static_cast<std::size_t>(i)];
}

// The handler runs while the owned components still exist. They are destroyed here because the
// base destructor runs only after the form's own members are gone.
TForm::~TForm() {
    if (OnDestroy) OnDestroy(this);
    DestroyComponents();
}

std::vector<TControl*> TForm::Controls() const {
    std::vector<TControl*> controls;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* control = dynamic_cast<TControl*>(Components(i))) controls.push_back(control);
    return controls;
}

void TForm::Close() {
    if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}

void TForm::Show() {
    if (shown_) return;
    shown_ = true;
    if (Application != nullptr && Application->Started()) {
        // Before the displays open the window, so it never shows another title.
        Application->GetBackend().SetWindowTitle(WindowTitle());
        bool cursorHidden = false;
        // One control with crNone is enough to hide the pointer for the whole form.
        for (TControl* control : Controls())
            cursorHidden = cursorHidden || control->Cursor() == crNone;
        Application->GetBackend().ShowCursor(!cursorHidden);
    }
    // The paint is queued first so that it comes even when a display fails to start; it is handled
    // after the displays have taken the screen.
    if (Application != nullptr) Application->PostEvent({EventKind::Paint, 0, 0});
    if (!everShown_) {
        // Set before the loop because FormShown can throw out of Initialize; the displays are told
        // at most once.
        everShown_ = true;
        for (TControl* control : Controls())
            if (auto* display = dynamic_cast<TDXDraw*>(control)) display->FormShown();
    }
}

std::string TForm::WindowTitle() const {
    return Application != nullptr ? Application->Title : Caption;
}

void TForm::Paint() {
    for (TControl* control : Controls())
        if (auto* display = dynamic_cast<TDXDraw*>(control)) display->Repaint();
    if (OnPaint) OnPaint(this);
}

TControl* TForm::FocusedControl() const {
    if (ActiveControl != nullptr && ActiveControl->Visible && ActiveControl->TabStop) return ActiveControl;
    TControl* first = nullptr;
    // The strict comparison keeps the earlier control on a tie: with tab orders 2, 1, 1 the second
    // control wins.
    for (TControl* control : Controls())
        if (control->Visible && control->TabStop && (first == nullptr || control->TabOrder < first->TabOrder))
            first = control;
    return first;
}

void TForm::KeyDown(std::uint16_t& key, TShiftState shift) {
    // Picked before the preview handler runs, so a handler that moves the focus does not redirect
    // this key. A preview handler that sets key to 0 keeps it from the control.
    TControl* focused = FocusedControl();
    if (KeyPreview && OnKeyDown) OnKeyDown(this, key, shift);
    if (focused == nullptr) {
        if (!KeyPreview && OnKeyDown) OnKeyDown(this, key, shift);
    } else if (key != 0 && focused->OnKeyDown) {
        focused->OnKeyDown(focused, key, shift);
    }
}

void TForm::KeyUp(std::uint16_t& key, TShiftState shift) {
    TControl* focused = FocusedControl();
    if (KeyPreview && OnKeyUp) OnKeyUp(this, key, shift);
    if (focused == nullptr) {
        if (!KeyPreview && OnKeyUp) OnKeyUp(this, key, shift);
    } else if (key != 0 && focused->OnKeyUp) {
        focused->OnKeyUp(focused, key, shift);
    }
}

} // namespace vcl
