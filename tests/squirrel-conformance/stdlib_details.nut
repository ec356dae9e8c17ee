// Library details: split, case ranges, find and slice edges, function infos, extra
// arguments, handlers, streams, blob helpers.
function println(s) { print(s + "\n"); }
function err(f) { try { return f(); } catch (e) { return "ERROR: " + e; } }
function show(a) { local s = "["; foreach (i, x in a) s += (i ? "," : "") + x; return s + "]"; }

println(show(split("a b  c", " ")) + " " + show(split("a b  c", " ", true)) + " " + show(split(",,x,,", ",", true)));
println(show(split("a,b", ",", false)) + " " + err(@() split("a", ",", 1)));

println("ABCDEF".tolower(2) + " " + "abcdef".toupper(1, 3) + " " + "abc".toupper(0, 0) + " " + "abc".toupper(3));
println("abcdef".toupper(-2) + " " + err(@() "abc".toupper(4)) + " / " + err(@() "abc".tolower(2, 1)));

println("hello".find("", 5) + " " + "hello".find("", 4) + " " + "".find("") + " " + "hello".find("lo", 3));
local a = [1, 2];
local b = a.slice();
b.push(3);
println("abc".slice() + " " + a.len() + " " + b.len());

function va(x, ...) {}
function plain(x, y = 2) {}
println(show(va.getinfos().parameters) + " " + va.getinfos().varargs + " " + show(plain.getinfos().parameters));
foreach (fn in [split, "".slice, [].push, newthread, print]) {
    local info = fn.getinfos();
    println(info.name + " " + info.paramscheck + " " + (info.typecheck ? show(info.typecheck) : "null"));
}

// extra arguments are ignored by these natives
println(typeof clock(1) + " " + typeof collectgarbage(1) + " " + typeof blob(1, 2, 3) + " " + typeof dummy(1, 2));

// handlers of other types are ignored
println(seterrorhandler(5) + " " + setdebughook(5));
println(err(@() print.getroot()) + " / " + typeof (function() {}).getroot());
println(err(@() (function() {}).bindenv(5)) + " / " + err(@() (function() {}).bindenv("s")));
println(typeof (function() {}).bindenv(getroottable()));
println(err(@() setconsttable(null)) + " / " + err(@() setroottable(5)));

// streams
println(typeof stream + " " + (blob(1) instanceof stream) + " " + (stdout instanceof stream));
println(stdout.flush());
local bl = blob();
println(bl.writeblob(blob(3)) + " " + bl.writeblob(blob()) + " " + bl.len());
println(typeof swapfloat(1.0) + " " + castf2i(swapfloat(swapfloat(1.5))) + " " + castf2i(1.5));
println(err(@() file("x", "zz")));

local id = "" + {};
id = id.slice(id.len() - 8);
local path = "/tmp/torvane_sq_ref_" + id + ".bin";
local f = file(path, "wb+");
println(f.eos() + " " + f.writen(7, 'i'));
f.seek(0);
println(f.eos() + " " + f.readn('i') + " " + f.eos());
f.close();
println(err(@() f.len()) + " / " + err(@() f.readn('i')) + " / " + err(@() f.eos()));
remove(path);

// closures written to a file load back as functions
function addUp(a, b = 5) { return a + b + 1; }
local cpath = "/tmp/torvane_sq_closure_" + id + ".cnut";
writeclosuretofile(cpath, addUp);
local loaded = loadfile(cpath);
println(loaded(1, 2) + " " + loaded.getinfos().name + " " + (loaded != addUp));
writeclosuretofile(cpath, function() { return "ran " + (40 + 2); });
println(dofile(cpath));
local captured = 1;
println(err(@() writeclosuretofile(cpath, function() { return captured; })) + " / " + err(@() writeclosuretofile(cpath, print)));
remove(cpath);
