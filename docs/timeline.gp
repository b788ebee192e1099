# The run's timeline; scripts/docs renders it to docs/timeline.png.
set terminal pngcairo size 1100,420 font ",10" noenhanced
set output 'docs/timeline.png'
set title "quorcap: one scheduled run (start time S, seconds since 1970)"
set xrange [-4.2:3.2]
set yrange [0:10]
unset ytics
set xtics ("launch" -4, "S-3 s" -3, "S-2 s" -2, "S-1 s" -1, "S-0.5 s" -0.5, "S" 0, "S+1 s" 1, "S+2 s" 2, "S+3 s" 3)
set border 1
set style rect fc rgb "#dde8f5" fs solid 1.0 noborder
set object 1 rect from -0.5, 0 to -0.4, 10 fc rgb "#f5d6a8"
set object 2 rect from 0, 0 to 2.2, 10 fc rgb "#cfe8cf"
set label "arming window\n(0.4 to 0.5 s\nbefore S)" at -0.45, 9.2 center
set label "acquisition\n(card library stores data)" at 1.1, 9.2 center
set label "open card\n(message 1, 3)" at -3.95, 7.2 left
set label "configure: record,\nstore, paths, callback" at -3.95, 5.6 left
set label "message 4:\nstart stamp" at -3.6, 4.0 left
set label "start wait: clock read + 100 ms sleep per poll" at -2.4, 2.4 left
set label "apply_datas_c" at -0.45, 6.0 right offset -0.5,0
set label "completion wait:\n100 ms polls of store_done" at 1.1, 4.6 center
set label "callback\nfinished" at 2.2, 6.8 left offset 0.5,0
set label "c_deletedevice,\nmessage 5, exit 0" at 2.35, 3.4 left
set arrow from -4, 6.4 to -4, 0 nohead lw 2 lc rgb "#555555"
set arrow from -0.45, 6.0 to -0.45, 0 lw 2 lc rgb "#c0392b"
set arrow from 2.2, 6.4 to 2.2, 0 lw 2 lc rgb "#27ae60"
set for [i=0:34] arrow from -3.9 + i*0.1, 1.2 to -3.9 + i*0.1, 1.8 nohead lc rgb "#888888"
set for [i=0:26] arrow from -0.45 + i*0.1, 1.2 to -0.45 + i*0.1, 1.8 nohead lc rgb "#888888"
plot NaN notitle
