#pragma once
// Growing and trimming the scene store's large arrays (a model of a million
// triangles holds about 50 MB in each) without the costs a plain vector has
// there: memory the system may back with large pages (a fault per 2 MB, not
// per 4 KB), growth by doubling, and trimming without a copy.

#include <cstddef>
#include <vector>

namespace cx {

// Advice that [p, p + bytes) may be backed by large pages. Only advice: the
// memory works the same without it.
void AdviseLargePages(void* p, size_t bytes);
// Hands the whole pages inside [p, p + bytes) back to the system; they read
// as zero if touched again. Only for memory no element lives in.
void ReleasePages(void* p, size_t bytes);

// Makes room for n elements; the new storage is advised for large pages
// before the elements move in.
template <class T, class A> void ReserveLarge(std::vector<T, A>& v, size_t n)
{
    if (n <= v.capacity()) return;
    std::vector<T, A> fresh;
    fresh.reserve(n);
    AdviseLargePages(fresh.data(), n * sizeof(T));
    fresh.insert(fresh.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    v.swap(fresh);
}

// Resizes to n elements, doubling the room when it runs out.
template <class T, class A> void GrowLarge(std::vector<T, A>& v, size_t n)
{
    if (n > v.capacity()) ReserveLarge(v, n > 2 * v.capacity() ? n : 2 * v.capacity());
    v.resize(n);
}

// Keeps the first n elements. Room left behind by growing is handed back to
// the system page by page instead of copying the elements into a smaller
// block; the capacity stays (address space only).
template <class T, class A> void TrimLarge(std::vector<T, A>& v, size_t n)
{
    if (n >= v.size()) return;
    const size_t touched = v.size();
    v.resize(n);
    ReleasePages(v.data() + n, (touched - n) * sizeof(T));
}

} // namespace cx
