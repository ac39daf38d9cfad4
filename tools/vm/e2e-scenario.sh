# The two test programs against each other over SCTP on 127.0.0.1 (sourced by e2e.sh with
# DURATION set, natively or inside the VM, in the directory that collects the outputs).
: "${DURATION:=70}"
m3ua_sgp_test sgp=127.0.0.1:2905 asp=127.0.0.1:2906 >sgp.out 2>sgp.err &
sgp=$!
sleep 1
m3ua_asp_test asp=127.0.0.1:2906 sgp=127.0.0.1:2905 >asp.out 2>asp.err &
asp=$!
sleep "$DURATION"
: >alive.txt
kill -0 $sgp 2>/dev/null && echo sgp >>alive.txt
kill -0 $asp 2>/dev/null && echo asp >>alive.txt
kill $asp $sgp 2>/dev/null
wait
true
