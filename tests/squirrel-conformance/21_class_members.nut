// Classes after instantiation, metamethods kept apart from members, statics, deletion.
function println(s) { print(s + "\n"); }
function err(f) { try { return f(); } catch (e) { return "ERROR: " + e; } }

class C { x = 1; }
local c = C();
// functions may still be added and existing instances see them; fields may not
C.foo <- function() { return "foo " + x; };
println(c.foo());
C._tostring <- function() { return "C with " + x; };
println(c.tostring() + " / " + c);
println(err(@() C.bar <- 5));
println(err(function() { C.stat <- 10; }));
println(err(@() C.stat) + " " + ("stat" in C));
class D { static s = 1; static function sf() { return "sf"; } }
local d = D();
println(err(function() { D.s2 <- 2; }));
println(d.s + " " + D.sf() + " " + d.sf());

// metamethods are not members
class M {
    v = 3;
    function _add(o) { return v + o; }
    function _tostring() { return "M" + v; }
    function plain() { return 1; }
}
local m = M();
println(("_add" in M) + " " + ("_tostring" in m) + " " + ("plain" in M) + " " + (m + 4) + " " + m);
println(err(@() m._tostring()));
local names = [];
foreach (k, _ in M) names.push(k);
names.sort();
println(names.reduce(@(a, b) a + " " + b));
class F { _tostring = 5; }
println(F()._tostring + " " + typeof F().tostring());

// statics are read through instances but cannot be assigned through them
class S { static s = 1; f = 2; }
local si = S();
println(si.s + " " + err(@() si.s = 5) + " / " + err(@() S.s = 5));
si.f = 3;
println(si.f);

// delete on an instance goes to _delslot
class Del { x = 1; function _delslot(k) { println("delslot " + k); return 42; } }
local di = Del();
println(delete di.x);
println(err(@() delete C().x));

// a class cannot be extended with members through a null key
println(err(@() C.newmember(null, 1)) + " / " + err(@() C.rawnewmember(null, 1)));
println(err(@() ({}).rawset(null, 1)));

// _nexti giving a key the instance does not have
class Iter { function _nexti(k) { return k == null ? "nope" : null; } }
println(err(function() { foreach (k, v in Iter()) println(k); }));
class Iter2 { a = 1; function _nexti(k) { return k == null ? "a" : null; } }
foreach (k, v in Iter2()) println(k + "=" + v);
