#pragma once

// Points-based geometry of the host's views and windows, with the origin at
// the bottom left as the host's window system has it.

namespace beatwire::hostwindow
{

struct Size
{
    double width = 0.0;
    double height = 0.0;
};

struct Rect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    Size size() const { return {width, height}; }
    Rect withSize(Size s) const { return {x, y, s.width, s.height}; }
};

inline bool operator==(Size a, Size b)
{
    return a.width == b.width && a.height == b.height;
}
inline bool operator==(Rect a, Rect b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A rectangle without area counts for nothing in a union.
inline bool isEmptyRect(Rect r)
{
    return r.width <= 0.0 || r.height <= 0.0;
}

// The smallest rectangle holding both; an empty one adds nothing, two empty
// ones give the zero rectangle.
inline Rect unionRect(Rect a, Rect b)
{
    if (isEmptyRect(a) && isEmptyRect(b))
        return {};
    if (isEmptyRect(a))
        return b;
    if (isEmptyRect(b))
        return a;

    const double left = a.x < b.x ? a.x : b.x;
    const double bottom = a.y < b.y ? a.y : b.y;
    const double right = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
    const double top = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
    return {left, bottom, right - left, top - bottom};
}

} // namespace beatwire::hostwindow
