// Returning locals, copies and the results of conditionals.
function println(s) { print(s + "\n"); }

// a local captured by a closure keeps the value assigned just before the return
function assignThenReturn(y, out) {
    local x = 1;
    out.f <- @() x;
    x = y;
    return x;
}
local t = {};
println(assignThenReturn(5, t) + " " + t.f());

function pick(c, a, b) { return c ? a : b; }
println(pick(true, "a", "b") + pick(false, "a", "b") + pick(null, 1, 2));

function copied(a) { local b = a; return b; }
println(copied(3));

function nested(n) {
    local r = n;
    if (n > 2) {
        local t = r * 2;
        return t;
    }
    return r;
}
println(nested(1) + " " + nested(3));

// a constructor's return value is ignored
class K {
    v = 0;
    constructor(a) { local w = a; v = w; return w; }
}
println(K(9).v + " " + typeof K(9));

// returns inside try blocks and generators
function guarded(a) {
    try { local b = a; return b; } catch (e) { return "caught"; }
}
println(guarded(4));
function gen(a) { local b = a; yield b; local c = b + 1; return c; }
local g = gen(7);
println((resume g) + " " + (resume g) + " " + g.getstatus());

// lambdas and recursion through the ternary
local fib = null;
fib = @(n) n < 2 ? n : fib(n - 1) + fib(n - 2);
println(fib(15));
