// Syntax forms: bound-environment functions, post-call initialisers, local functions on
// one line, boolean constants, tail calls, the loop variable of foreach.
function println(s) { print(s + "\n"); }

// function[env]: `this` inside is env, whatever the call says
local e = { k = 1 };
local f = function[e]() { return k; };
println(f() + " " + f.call({ k = 9 }));
local e2 = { k = 2 };
function named[e2]() { return k; }
println(named());
local e3 = { k = 3 };
local function localNamed[e3]() { return this.k; }
println(localNamed());
local holder = { m = function[e3]() { return k; } };
println(holder.m());

// post-call initialisers assign slots of the result
class V { x = 0; y = 0; }
local v = V() { x = 1, y = 2 };
println(v.x + " " + v.y);
function fx(o) { return o.x; }
println(fx(V() { x = 7 }));
function makeTable() { return { a = 0, b = 0 }; }
local t = makeTable() { a = 5, ["b"] = 6 };
println(t.a + " " + t.b);
try { V() { z = 1 }; } catch (err) { println(err); }

// a local function ends with its body; the next statement may follow on the same line
local function one() { return 1; } println(one());

// const takes booleans
const CB = true;
const CF = false;
println(CB + " " + CF + " " + typeof CB);
enum Flags { On = true, Off = false }
println(Flags.On + " " + Flags.Off);

// tail calls do not grow the stack
function countdown(n) { if (n == 0) return "done"; return countdown(n - 1); }
println(countdown(1000000));
function evenOdd(n, even) { if (n == 0) return even; return evenOdd(n - 1, !even); }
println(evenOdd(100001, true));
// a call that is not the whole return value is not a tail call
function notTail(n) { return n == 0 ? 0 : 1 + notTail(n - 1); }
println(notTail(1000));

// foreach key and value are one variable for the whole loop
local fs = [];
foreach (v2 in [1, 2, 3]) fs.push(@() v2);
println(fs[0]() + " " + fs[1]() + " " + fs[2]());
local ks = [];
foreach (i, _ in ["a", "b"]) ks.push(@() i);
println(ks[0]() + " " + ks[1]());
// a local of the body is new on every pass
local ls = [];
foreach (v3 in [1, 2, 3]) { local copy = v3; ls.push(@() copy); }
println(ls[0]() + " " + ls[1]() + " " + ls[2]());
