/* Calls every function of the package many times with varied input and
   checks that the process does not grow. After a warm-up the loop runs in
   three equal phases: a leak grows the resident size in every phase, while
   the C library's heap may take a step of its own once (a freed block that
   is not given back, a few MiB at most) in one of them. So the process
   has grown when at least two phases each grew by more than a third of
   MAXGROWTHKB.
     regina growth.rexx [ITERATIONS [MAXGROWTHKB]]
   Exits 0 when all calls gave their expected kind of result and the
   process did not grow. */
options NOEXT_COMMANDS_AS_FUNCS
parse arg iterations maxgrowth .
if iterations = '' then iterations = 30000
if maxgrowth = '' then maxgrowth = 1024
if RxFuncAdd('VortlinLoad', 'VORTLIN', 'VortlinLoad') \= 0 then call fail 'RxFuncAdd failed'
call VortlinLoad

call random , , 12345
old = ''
do i = 1 to 64
  old = old || d2c(random(0, 255))
end
old = copies(old, 40)                          /* 2,560 bytes */
call charout 'desired.bin', old, 1
call stream 'desired.bin', 'c', 'close'

warm = iterations % 10
call work warm
grew = 0
do phase = 1 to 3
  before = rss()
  call work iterations % 3
  after = rss()
  say 'phase' phase': resident KiB before' before 'after' after 'growth' after - before
  if after - before > maxgrowth / 3 then grew = grew + 1
end
if grew >= 2 then call fail 'process grew by more than' maxgrowth % 3 'KiB in' grew 'of 3 phases'
say 'ok:' iterations 'iterations'
exit 0

work: procedure expose old
  parse arg n
  do i = 1 to n
    len = random(0, 300)
    s = substr(old, random(1, 2000), len)
    if length(RX_MD4(s)) \= 32 then call fail 'RX_MD4'
    if length(RX_ADLER32(s, RX_ADLER32(s))) \= 8 then call fail 'RX_ADLER32'
    if length(RX_RSYNC32(s)) \= 20 then call fail 'RX_RSYNC32'
    if length(RX_RSYNC32(s, left(s, len % 2))) \= 4 + 4 * (len % 2) then call fail 'RX_RSYNC32 series'
    if length(RX_RSYNC32_MD4(s)) \= 40 then call fail 'RX_RSYNC32_MD4'
    /* the error paths must not leak either */
    if \rejected(s) then call fail 'RX_ADLER32 accepted a bad prior value'
    if i // 10 = 0 then do
      bs = random(1, 200)
      list = siglist(left(old, random(0, 2560)), bs)
      r = RX_RSYNC_GDIFF('desired.bin', list, 'out.gdiff', random(0, 1))
      if left(r, 3) \= 'OK ' then call fail 'RX_RSYNC_GDIFF:' r
      r = RX_RSYNC_GDIFF('desired.bin', left(list, 100), 'out.gdiff')
      if left(r, 5) \= 'ERROR' then call fail 'short list accepted:' r
      r = RX_RSYNC_GDIFF('no such file', list, 'out.gdiff')
      if left(r, 5) \= 'ERROR' then call fail 'missing file accepted:' r
    end
  end
  return

rejected: procedure
  signal on syntax name rejected_trap
  call RX_ADLER32 arg(1), 'xyz'
  return 0
rejected_trap:
  return 1

siglist: procedure
  parse arg data, bs
  n = (length(data) + bs - 1) % bs
  list = left('growth check', 81) || right(bs, 7) || right(n, 9) || left('', 35)
  do k = 0 to n - 1
    list = list || x2c(RX_RSYNC32_MD4(substr(data, k * bs + 1, min(bs, length(data) - k * bs))))
  end
  return list

rss: procedure
  /* /proc files report no size, so read a bounded number of lines */
  f = '/proc/self/status'
  kb = -1
  do 100 while kb < 0
    parse value linein(f) with key ':' value
    if key = 'VmRSS' then kb = word(value, 1)
  end
  call stream f, 'c', 'close'
  return kb

fail:
  say 'FAILED:' arg(1)
  exit 1
