#pragma once

// A visitor made of lambdas, one per alternative of an event's detail.

namespace orvalis::activity {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace orvalis::activity
