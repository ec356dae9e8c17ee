// Compile errors the parser gives for statements the language refuses.
function println(s) { print(s + "\n"); }
function check(src) {
    try { compilestring(src); println("ok: " + src); }
    catch (e) { println(e + ": " + src); }
}
check("local k = 0; do k++; while (k < 3);");
check("local k = 0; do { k++; } while (k < 3);");
check("local k = 0; do ; while (k++ < 3);");
check("try return 1; catch (e) return 2;");
check("try { return 1; } catch (e) return 2;");
check("class C { a = 1, b = 2 }");
check("class C { a = 1; b = 2 }");
check("class C { a = 1 b = 2 }");
check("local t = { constructor = 2 };");
check("local t = { constructor = function() {} };");
check("local a = [1, 2]\n[0] = 5;");
check("local t = { [1] = 2\n[2] = 3 };");
check("class A { function f() { base = 1; } }");
check("local x = 1; x <- 2;");
check("local x = 1; local f = function() { x <- 2; };");
check("{");
check("function f() {");
check("class C </ x = 1 } { }");
check("</ x = 1 }");
check("local f = function[{}]() { return 1; };");
check("V() { 1 = 2 }");
