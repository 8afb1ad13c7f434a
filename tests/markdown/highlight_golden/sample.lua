-- comment
local function add(a, b) return a + b end
local t = { x = 1, ["y"] = [[long
string]] }
for i = 1, #t do print(i, t[i] or nil) end
