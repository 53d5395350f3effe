-- The list as pairs {first, rest}, as the other programs build it; the
-- loops test after the body, as QN's While does.
local acc, i = nil, 0
repeat
  acc = {3, acc}
  i = i + 1
until not (i < 1000000)
local sum, j = 0, 0
repeat
  sum = sum + acc[1]
  acc = acc[2]
  j = j + 1
until not (j < 1000000)
print(sum)
