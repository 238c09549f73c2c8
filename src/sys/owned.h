// qwrOwned<T>: an owning pointer to a state record whose type only the layer
// that keeps it knows completely.
//
// A record of a lower layer holds the state of a layer above it through a
// forward declaration of the state's type. The layer that defines the type
// also defines how a record is made and freed:
//
//   lower header:  struct qwrTreeData;
//                  QWR_OWNED_DECLARE(qwrTreeData);
//                  qwrOwned<qwrTreeData> tree;
//   owning layer:  QWR_OWNED_DEFINE(qwrTreeData)   (in one .cpp)
//
// The record is made with the holder (value-initialised, as a member of the
// holder would be) and freed with it. It is null only when no memory could be
// had; the holder's maker checks that (qwrOwned::operator bool).
#pragma once

#include <new>

template <class T>
struct qwrOwnedOps {
    // A new value-initialised record, or null when no memory can be had.
    static T* Make();
    static void Free(T* p);
};

template <class T>
class qwrOwned {
public:
    qwrOwned() : p_(qwrOwnedOps<T>::Make()) {}
    ~qwrOwned() {
        if (p_ != nullptr) qwrOwnedOps<T>::Free(p_);
    }
    qwrOwned(const qwrOwned&) = delete;
    qwrOwned& operator=(const qwrOwned&) = delete;

    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_;
};

// Declares the make and free of a state type (beside its forward declaration).
#define QWR_OWNED_DECLARE(T)              \
    template <>                           \
    T* qwrOwnedOps<T>::Make();            \
    template <>                           \
    void qwrOwnedOps<T>::Free(T* p)

// Defines them, in one .cpp of the layer that defines the type.
#define QWR_OWNED_DEFINE(T)                                            \
    template <>                                                        \
    T* qwrOwnedOps<T>::Make() {                                        \
        return new (std::nothrow) T();                                 \
    }                                                                  \
    template <>                                                        \
    void qwrOwnedOps<T>::Free(T* p) {                                  \
        delete p;                                                      \
    }
