-- The list as pairs {first, rest}, as the other programs build it.
local function build(n)
  local acc, i = nil, 0
  while i < n do
    acc = {i, acc}
    i = i + 1
  end
  return acc[1]
end
print(build(200000))
