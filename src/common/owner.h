// Owns one object until it is handed on with release(). The library's own
// type rather than std::unique_ptr: <memory> drags libstdc++'s locale and
// stream headers in, which don't build against every C library's headers.
#pragma once

namespace dnsq {

template <typename T, void (*Release)(T *) noexcept>
class Owner {
  public:
    explicit Owner(T *object = nullptr) noexcept : object_(object) {}
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    ~Owner() {
        if (object_ != nullptr) Release(object_);
    }

    T *get() const noexcept { return object_; }
    T *operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    T *release() noexcept {
        T *object = object_;
        object_ = nullptr;
        return object;
    }

  private:
    T *object_;
};

}  // namespace dnsq
