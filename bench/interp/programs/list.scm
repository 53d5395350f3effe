(define (build n) (let ((acc '()) (i 0)) (let loop () (if (< i n) (begin (set! acc (cons i acc)) (set! i (+ i 1)) (loop)))) (car acc)))
(display (build 200000))
(newline)
