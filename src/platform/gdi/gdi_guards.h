// Owners of graphics device handles for the routines that use them: a
// context, an object or a selection is given back when the owner's scope
// ends, also when a failure unwinds it.
#pragma once

#include "platform/gdi/gdi.h"

namespace rix::platform::gdi {

class DcOwner {
public:
    explicit DcOwner(HDC dc) : dc_(dc) {}
    ~DcOwner()
    {
        if (dc_) DeleteDC(dc_);
    }
    DcOwner(const DcOwner &) = delete;
    DcOwner &operator=(const DcOwner &) = delete;
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HDC dc_;
};

// Deletes the object unless it was released to a caller.
template <class H>
class GdiOwner {
public:
    explicit GdiOwner(H object = nullptr) : object_(object) {}
    ~GdiOwner()
    {
        if (object_) DeleteObject(object_);
    }
    GdiOwner(const GdiOwner &) = delete;
    GdiOwner &operator=(const GdiOwner &) = delete;
    H get() const { return object_; }
    H release()
    {
        H h = object_;
        object_ = nullptr;
        return h;
    }
    explicit operator bool() const { return object_ != nullptr; }

private:
    H object_;
};

// Selects an object into a context for the scope, then the previous one
// back.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection()
    {
        if (previous_) SelectObject(dc_, previous_);
    }
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;
    explicit operator bool() const { return previous_ != nullptr; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace rix::platform::gdi
