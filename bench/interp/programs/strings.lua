local s, i, n = "", 0, 0
repeat
  s = "item-" .. i
  n = n + #s
  i = i + 1
until not (i < 200000)
print(n)
